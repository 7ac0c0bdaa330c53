function R = mrbridge_results(dir_name, varargin)
% MRBRIDGE_RESULTS  Reads the output files of a run directory into a struct.
%
%   R = mrbridge_results(dir_name)     (default: the current directory)
%   R = mrbridge_results(dir_name, 'csv', true)            also writes dir_name/draws-<k>.csv
%   R = mrbridge_results(dir_name, 'loadpat', loadpat)     names the loadings by their items
%
% Options (name, value pairs):
%   'csv'      true: write, for each resolution k = 1, 2, ..., dir_name/draws-<k>.csv exactly as
%              'mrbridge export' does: a header of names, then .chain (1), .iteration, .draw and
%              every parameter at full precision (%.17g); R reads it with
%              posterior::as_draws_df(read.csv(f, check.names = FALSE)). Default false.
%   'loadpat'  the run's loading pattern (ny x d, 1 = free), so that the free loadings are named
%              lambda[m] after their item m, as mu[m] and SIG[m] are; without it they are
%              lambda.free[1], lambda.free[2], ... in the order of ELamb<r>.txt.
%   'names'    the names file FILE.names.json that 'mrbridge import' wrote beside the run's input
%              (format in docs/import.md), or '' for none. Default: the one beside the input
%              file recorded in run.json ("in.mat" -> "in.names.json"), when it is there (this
%              needs jsondecode, Octave 7 or later). With it the rows read mu[albumin],
%              lambda[albumin], SIG[albumin] and rate1.age (the coefficients of covariate slot q
%              named after the file's covariate q; unnamed slots keep rate1.x<q>). A file whose
%              items are not the run's (another number) is not used, with a warning
%              (mrbridge:results:namesMismatch); one with a name given twice, an empty name, a
%              name with a control character, or names that would give two rows one name is
%              refused (mrbridge:results:names, naming the file and the name).
%
% R.dir          the directory read
% R.nres         number of resolutions found (files Epara0.txt, Epara1.txt, ...)
% R.resolution(k), for resolution r = k-1:
%   .r            the resolution number
%   .para_draws   nsave x npara stored draws of para (Epara<r>.txt)
%   .para         the same draws by name, one column each, as in the model's table:
%                   rate1.intercept, rate1.x0, rate1.x2 ... rate1.x6 (para 1-7),
%                   target1.* (8-14), exponent1.* (15-21) with the same coefficient names,
%                   rate2.intercept, rate2.x1, rate2.x2 ... rate2.x6 (22-28), target2.* (29-35),
%                   exponent2.* (36-42), sigma2 (43); further elements as extra.p43, extra.p44, ...
%                   (0-based index)
%   .Lamb         nsave x nfree_tot free loadings (ELamb<r>.txt)
%   .mu           nsave x ny intercepts (Emu<r>.txt)
%   .SIG          nsave x ny error variances (ESIG<r>.txt)
%   .accpara      1 x npara counters (ACCP<r>.txt)
%   .accy         accepted path moves per path value, in the layout of the path (ACCy<r>.txt)
%   .names        1 x P names of every stored parameter, as the runner's tables and
%                 'mrbridge export' name them: rate1.intercept ... sigma2, mu[1] ..., lambda[..],
%                 SIG[1] ... (items count from 1); with a names file, by its names (the
%                 fields of .para keep the model's names: a struct field cannot hold any text)
%   .draws        nsave x P the draws in that order (para, mu, lambda, SIG)
%   .full_precision  true when the directory holds the run's own draws-<k>.csv (run with
%                 --draws-csv, or the plug-in's options field draws_csv) and it agrees with the
%                 text files: para_draws, para, Lamb, mu, SIG and draws then hold its values at
%                 full precision instead of the text files' 5 (para) or 3 decimals
%   .path_store   'binary' when the run kept its paths in EY/EY_<r>.bin (--path-store binary),
%                 'text' for the standard files EY/EY_<r>_<s>.txt, '' when there are none
%   .paths        with the binary store: nsave x V, row s+1 the stored path s, V values in
%                 store order (subject after subject, point after point, component after
%                 component), at full precision; [] otherwise (the text store is read with
%                 load on its files)
%   .path_points  with the binary store: 1 x nsub, the grid points of each subject in .paths
%   .csv          the file written with 'csv', true ('' otherwise)
%   Resolution k is the k-th (files Epara<k-1>.txt: file names count from 0, as the plug-in
%   always has). A file that is missing gives [].
% R.acc_cr       cross-resolution acceptance reports (ACC_CR.txt): .resolution, .accepted (columns)
% R.acc_rw       block-move acceptance reports (ACC_bet_mh.txt): .resolution (column) and
%                .accepted (one row per report, one column per block move 1-7)
% R.cross        the cross-resolution log (tmpp.txt), one row per attempt: .Lcur_prop, .Lprev_cur,
%                .Qcur, .Lcur_cur, .Lprev_prop, .Qprop, .log_ratio, .dL_cur, .dL_prev, .dQ (columns)
%                and .table with all ten columns
% R.names_file   the names file used ('' none); R.subjects its subject ids (a cell, {} none)
% R.status       what the run record run.json says: 'finished', 'running', 'stopped' or
%                'failed' ('' when the directory has none); R.record the whole record as a
%                struct (jsondecode), [] when there is none or it cannot be decoded here
% R.missing      what the files lack of the draws run.json counts as done (a cell of lines, as
%                'mrbridge summary' words them: "D/Epara1.txt is missing (run.json records 300
%                iterations of resolution 2, 150 stored draws)", "D/Emu0.txt holds 19 of the 150
%                stored draws (...)", a path store with fewer stored paths), each also given as a
%                warning (mrbridge:results:missing); every resolution of a finished run is checked,
%                and of another run each resolution before the one it is in
% R.complete     true when run.json says finished (or there is none) and nothing is missing
%
% A file of the run that is there but is not a regular file (a FIFO, a device such as /dev/zero,
% a directory) is refused (mrbridge:results:notRegular, naming it) rather than read (Octave).
%
% The appended files (Epara<r>.txt, ACC_CR.txt, ACC_bet_mh.txt, tmpp.txt) of a run that was
% stopped or killed may end in a cut line, the one being written: it is left out with a warning
% (identifier mrbridge:results:cutLine) and the rows before it are read.

  if nargin < 1 || isempty(dir_name)
    dir_name = pwd();
  end
  if ~ischar(dir_name) || exist(dir_name, 'dir') ~= 7
    error('mrbridge:results:noDir', 'no run directory "%s"', char(dir_name));
  end
  write_csv = false;
  loadpat = [];
  names_file = [];
  if mod(numel(varargin), 2) ~= 0
    error('mrbridge:results:options', 'options come in name, value pairs');
  end
  for k = 1:2:numel(varargin)
    name = varargin{k};
    if ~ischar(name)
      error('mrbridge:results:options', 'option %d: a name is needed', (k + 1) / 2);
    end
    switch name
      case 'csv'
        write_csv = logical(varargin{k + 1});
      case 'loadpat'
        loadpat = varargin{k + 1};
      case 'names'
        names_file = char(varargin{k + 1});
      otherwise
        error('mrbridge:results:options', 'unknown option "%s"; the options are: csv, loadpat, names', name);
    end
  end
  R = struct();
  R.dir = dir_name;
  if isempty(names_file) && ~ischar(names_file)
    names_file = recorded_names_file(dir_name);
  end
  N = read_names(names_file);
  R.names_file = N.file;
  R.subjects = N.subjects;

  nres = 0;
  while exist(fullfile(dir_name, sprintf('Epara%d.txt', nres)), 'file') == 2 || ...
        exist(fullfile(dir_name, sprintf('Epara%d.txt', nres)), 'dir') == 7
    nres = nres + 1;
  end
  R.nres = nres;
  res = struct('r', {}, 'para_draws', {}, 'para', {}, 'Lamb', {}, 'mu', {}, 'SIG', {}, 'accpara', {}, 'accy', {}, ...
               'names', {}, 'draws', {}, 'full_precision', {}, 'path_store', {}, 'paths', {}, ...
               'path_points', {}, 'csv', {});
  for r = 0:nres - 1
    e = struct();
    e.r = r;
    e.para_draws = read_table(dir_name, sprintf('Epara%d.txt', r), true);
    e.para = name_para(e.para_draws);
    e.Lamb = read_table(dir_name, sprintf('ELamb%d.txt', r));
    e.mu = read_table(dir_name, sprintf('Emu%d.txt', r));
    e.SIG = read_table(dir_name, sprintf('ESIG%d.txt', r));
    e.accpara = read_table(dir_name, sprintf('ACCP%d.txt', r));
    e.accy = read_table(dir_name, sprintf('ACCy%d.txt', r));
    if ~isempty(N.file) && numel(N.items) ~= size(e.mu, 2)
      warning('mrbridge:results:namesMismatch', 'names file %s not used: it names %d item(s), the run has %d', ...
              N.file, numel(N.items), size(e.mu, 2));
      N = read_names('');
      R.names_file = '';
      R.subjects = {};
    end
    [e.names, e.draws] = named_draws(e, loadpat, N);
    [e.draws, e.full_precision] = precise_draws(fullfile(dir_name, sprintf('draws-%d.csv', r + 1)), e);
    if e.full_precision
      % Put the full-precision values back in the per-kind fields.
      at = 0;
      for f = {'para_draws', 'mu', 'Lamb', 'SIG'}
        w = size(e.(f{1}), 2);
        e.(f{1}) = e.draws(:, at + (1:w));
        at = at + w;
      end
      e.para = name_para(e.para_draws);
    end
    [e.path_store, e.paths, e.path_points] = read_path_store(dir_name, r);
    e.csv = '';
    if write_csv
      e.csv = fullfile(dir_name, sprintf('draws-%d.csv', r + 1));
      write_draws_csv(e.csv, e.names, e.draws);
    end
    res(end + 1) = e;
  end
  R.resolution = res;

  t = read_table(dir_name, 'ACC_CR.txt', true);
  R.acc_cr = struct('resolution', column(t, 1), 'accepted', column(t, 2));
  t = read_table(dir_name, 'ACC_bet_mh.txt', true);
  if isempty(t)
    R.acc_rw = struct('resolution', zeros(0, 1), 'accepted', zeros(0, 7));
  else
    R.acc_rw = struct('resolution', t(:, 1), 'accepted', t(:, 2:end));
  end
  t = read_table(dir_name, 'tmpp.txt', true);
  names = {'Lcur_prop', 'Lprev_cur', 'Qcur', 'Lcur_cur', 'Lprev_prop', 'Qprop', 'log_ratio', 'dL_cur', 'dL_prev', 'dQ'};
  if isempty(t)
    t = zeros(0, numel(names));
  end
  R.cross = struct();
  for k = 1:numel(names)
    R.cross.(names{k}) = column(t, k);
  end
  R.cross.table = t;

  R.status = '';
  R.record = [];
  rec_path = fullfile(dir_name, 'run.json');
  if exist(rec_path, 'file') == 2 || exist(rec_path, 'dir') == 7
    check_regular(rec_path);
    text = fileread(rec_path);
    tok = regexp(text, '"status"\s*:\s*"([a-z]+)"', 'tokens', 'once');
    if ~isempty(tok)
      R.status = tok{1};
    end
    if exist('jsondecode') == 2 || exist('jsondecode') == 5
      try
        R.record = jsondecode(text);
      catch
        R.record = [];
      end
    end
    if ~isempty(R.status) && ~strcmp(R.status, 'finished')
      warning('mrbridge:results:incomplete', 'the run in %s is incomplete (run.json: %s): only the draws stored so far are read', dir_name, R.status);
    end
  end
  R.missing = missing_draws(R, dir_name);
  for k = 1:numel(R.missing)
    warning('mrbridge:results:missing', '%s', R.missing{k});
  end
  R.complete = (isempty(R.status) || strcmp(R.status, 'finished')) && isempty(R.missing);
end

% What the files lack of the draws run.json counts as done, one line per file (as 'mrbridge
% summary' words them): every resolution of a finished run, and of another run each resolution
% before the one it is in. Needs the decoded record; {} without one.
function m = missing_draws(R, dir_name)
  m = {};
  rec = R.record;
  if ~isstruct(rec) || ~isfield(rec, 'resolutions') || ~isfield(rec, 'nburn') || ~isfield(rec, 'niter') || ...
     ~isnumeric(rec.nburn) || ~isnumeric(rec.niter)
    return;
  end
  last = -1;
  if isfield(rec, 'last') && isstruct(rec.last) && isfield(rec.last, 'resolution')
    last = rec.last.resolution;
  end
  whole = strcmp(R.status, 'finished');
  rs = rec.resolutions;
  if isstruct(rs)
    rs = num2cell(rs);
  end
  for k = 1:numel(rs)
    rr = rs{k};
    if ~isstruct(rr) || ~isfield(rr, 'index') || ~isfield(rr, 'iterations_done') || ~isnumeric(rr.iterations_done)
      continue;
    end
    done = rr.iterations_done >= rec.niter && rec.niter > 0;
    if ~whole && ~(done && rr.index < last)
      continue;
    end
    want = max(0, rr.iterations_done - rec.nburn);
    words = sprintf('run.json records %d iterations of resolution %d', rr.iterations_done, rr.index + 1);
    e = [];
    if rr.index + 1 <= numel(R.resolution)
      e = R.resolution(rr.index + 1);
    end
    if isempty(e)
      m{end + 1} = sprintf('%s is missing (%s, %d stored draws)', fullfile(dir_name, sprintf('Epara%d.txt', rr.index)), words, want); %#ok<AGROW>
      continue;
    end
    files = {'Epara', e.para_draws, false; 'Emu', e.mu, false; 'ESIG', e.SIG, false; 'ELamb', e.Lamb, true};
    for f = 1:size(files, 1)
      path = fullfile(dir_name, sprintf('%s%d.txt', files{f, 1}, rr.index));
      n = size(files{f, 2}, 1);
      if exist(path, 'file') ~= 2
        m{end + 1} = sprintf('%s is missing (%s, %d stored draws)', path, words, want); %#ok<AGROW>
      elseif n < want && ~(files{f, 3} && n == 0)
        m{end + 1} = sprintf('%s holds %d of the %d stored draws (%s)', path, n, want, words); %#ok<AGROW>
      end
    end
    if strcmp(e.path_store, 'binary')
      held = size(e.paths, 1);
    else
      held = 0;
      while exist(fullfile(dir_name, 'EY', sprintf('EY_%d_%d.txt', rr.index, held)), 'file') == 2
        held = held + 1;
      end
    end
    if held < want
      if strcmp(e.path_store, 'binary')
        m{end + 1} = sprintf('%s holds %d of the %d stored paths (%s)', fullfile(dir_name, 'EY', sprintf('EY_%d.bin', rr.index)), held, want, words); %#ok<AGROW>
      else
        m{end + 1} = sprintf('%s is missing: the path store holds %d of the %d stored paths (%s)', ...
                             fullfile(dir_name, 'EY', sprintf('EY_%d_%d.txt', rr.index, held)), held, want, words); %#ok<AGROW>
      end
    end
  end
end

% Refuses a path that is there but is not a regular file: a FIFO would block the read for
% ever, a device such as /dev/zero never end it. (Octave only: MATLAB has no stat.)
function check_regular(path)
  if exist('S_ISREG') == 0
    return;
  end
  [st, err] = stat(path);
  if err ~= 0 || S_ISREG(st.mode)
    return;
  end
  if S_ISFIFO(st.mode)
    kind = 'a FIFO';
  elseif S_ISCHR(st.mode)
    kind = 'a character device';
  elseif S_ISBLK(st.mode)
    kind = 'a block device';
  elseif S_ISDIR(st.mode)
    kind = 'a directory';
  else
    kind = 'a file of another kind';
  end
  error('mrbridge:results:notRegular', 'cannot read %s: it is %s, not a regular file', path, kind);
end

function c = column(t, k)
  if isempty(t)
    c = zeros(0, 1);
  else
    c = t(:, k);
  end
end

% The numbers of a text file, one row per line; labels such as "NR=" and the commas between
% values are skipped. A missing file gives [], a file without lines a 0 x 0 matrix too. For an
% appended file a last line without its line end is left out, with a warning.
function t = read_table(dir_name, name, appended)
  if nargin < 3
    appended = false;
  end
  t = [];
  path = fullfile(dir_name, name);
  check_regular(path);
  fid = fopen(path, 'r');
  if fid < 0
    return;
  end
  text = fread(fid, Inf, 'char=>char')';
  fclose(fid);
  if appended && ~isempty(text) && text(end) ~= sprintf('\n')
    nl = find(text == sprintf('\n'), 1, 'last');
    if isempty(nl)
      nl = 0;
    end
    warning('mrbridge:results:cutLine', '%s: the last line (line %d) is cut off (the run was interrupted while writing it); it is left out', path, sum(text(1:nl) == sprintf('\n')) + 1);
    text = text(1:nl);
  end
  lines = regexp(text, '\n', 'split');
  rows = {};
  for k = 1:numel(lines)
    tokens = regexp(lines{k}, '[-+]?(\d+\.?\d*([eE][-+]?\d+)?|\.\d+([eE][-+]?\d+)?|inf|nan)', 'match', 'ignorecase');
    if isempty(tokens)
      continue;
    end
    rows{end + 1} = str2double(tokens); %#ok<AGROW>
  end
  if isempty(rows)
    return;
  end
  widths = cellfun(@numel, rows);
  if any(widths ~= widths(1))
    error('mrbridge:results:format', 'the lines of %s have different numbers of values', path);
  end
  t = vertcat(rows{:});
end

% para draws by name: one column per parameter of the model's table.
function p = name_para(draws)
  groups = {'rate1', 'target1', 'exponent1', 'rate2', 'target2', 'exponent2'};
  p = struct();
  n = size(draws, 2);
  for g = 1:6
    own = 'x0';
    if g > 3
      own = 'x1';  % component 2 uses covariate 1 in place of covariate 0
    end
    coef = {'intercept', own, 'x2', 'x3', 'x4', 'x5', 'x6'};
    s = struct();
    for c = 1:7
      idx = (g - 1) * 7 + c;
      if idx <= n
        s.(coef{c}) = draws(:, idx);
      else
        s.(coef{c}) = zeros(size(draws, 1), 0);
      end
    end
    p.(groups{g}) = s;
  end
  if n >= 43
    p.sigma2 = draws(:, 43);
  else
    p.sigma2 = zeros(size(draws, 1), 0);
  end
  p.extra = struct();
  for idx = 44:n
    p.extra.(sprintf('p%d', idx - 1)) = draws(:, idx);
  end
end

% The name of para element idx (1-based); covariate slot q (0-based) takes the names file's
% covariate q+1 when it has one.
function name = para_name(idx, N)
  groups = {'rate1', 'target1', 'exponent1', 'rate2', 'target2', 'exponent2'};
  if idx > 43
    name = sprintf('para[%d]', idx);
    return;
  elseif idx == 43
    name = 'sigma2';
    return;
  end
  g = floor((idx - 1) / 7) + 1;
  c = mod(idx - 1, 7);
  if c == 0
    name = [groups{g} '.intercept'];
    return;
  elseif c == 1
    q = double(g > 3);  % component 2 uses covariate 1 in place of covariate 0
  else
    q = c;
  end
  if q < numel(N.covariates)
    name = [groups{g} '.' N.covariates{q + 1}];
  else
    name = sprintf('%s.x%d', groups{g}, q);
  end
end

% Item m's label inside the brackets: its name from the names file, or m.
function label = item_label(m, N)
  if m <= numel(N.items)
    label = N.items{m};
  else
    label = sprintf('%d', m);
  end
end

% Every stored parameter by name, in the runner's order: para, mu, lambda, SIG.
function [names, draws] = named_draws(e, loadpat, N)
  names = {};
  for idx = 1:size(e.para_draws, 2)
    names{end + 1} = para_name(idx, N); %#ok<AGROW>
  end
  for m = 1:size(e.mu, 2)
    names{end + 1} = ['mu[' item_label(m, N) ']']; %#ok<AGROW>
  end
  nfree = size(e.Lamb, 2);
  [items, dims] = find(loadpat == 1);
  if ~isempty(loadpat)
    % ELamb's columns are the free loadings item after item.
    order = sortrows([items(:), dims(:)]);
    items = order(:, 1);
    dims = order(:, 2);
  end
  for k = 1:nfree
    if numel(items) == nfree && size(loadpat, 2) == 1
      names{end + 1} = ['lambda[' item_label(items(k), N) ']']; %#ok<AGROW>
    elseif numel(items) == nfree
      names{end + 1} = sprintf('lambda[%s,%d]', item_label(items(k), N), dims(k)); %#ok<AGROW>
    else
      names{end + 1} = sprintf('lambda.free[%d]', k); %#ok<AGROW>
    end
  end
  for m = 1:size(e.SIG, 2)
    names{end + 1} = ['SIG[' item_label(m, N) ']']; %#ok<AGROW>
  end
  if ~isempty(N.file)
    [u, first] = unique(names, 'first');
    if numel(u) < numel(names)
      dup = names(setdiff(1:numel(names), first));
      error('mrbridge:results:names', 'names file ''%s'': two rows would both be named ''%s''', N.file, dup{1});
    end
  end
  % A file cut short (R.missing names it) leaves the draws that every file holds.
  parts = {e.para_draws, e.mu, e.Lamb, e.SIG};
  held = cellfun(@(x) size(x, 1), parts(~cellfun(@isempty, parts)));
  for k = 1:numel(parts)
    if ~isempty(parts{k})
      parts{k} = parts{k}(1:min(held), :);
    end
  end
  draws = [parts{:}];
end

% The CSV of 'mrbridge export' for one chain.
function write_draws_csv(path, names, draws)
  fid = fopen(path, 'w');
  if fid < 0
    error('mrbridge:results:write', 'cannot write %s', path);
  end
  % RFC 4180: a name with a comma, a quote or a line break is quoted, its quotes doubled.
  quoted = names;
  for k = 1:numel(quoted)
    if any(quoted{k} == ',' | quoted{k} == '"' | quoted{k} == sprintf('\n') | quoted{k} == sprintf('\r'))
      quoted{k} = ['"' strrep(quoted{k}, '"', '""') '"'];
    end
  end
  fprintf(fid, '%s\n', strjoin([{'.chain', '.iteration', '.draw'}, quoted], ','));
  fmt = ['1,%d,%d' repmat(',%.17g', 1, size(draws, 2)) '\n'];
  n = size(draws, 1);
  fprintf(fid, fmt, [(1:n)', (1:n)', draws]');
  fclose(fid);
end

% The run's own full-precision draws-<k>.csv, when it has the columns of the text files and agrees
% with them within their printed decimals; otherwise the text files' values.
function [draws, used] = precise_draws(path, e)
  draws = e.draws;
  used = false;
  check_regular(path);
  fid = fopen(path, 'r');
  if fid < 0
    return;
  end
  header = fgetl(fid);
  rows = {};
  line = fgetl(fid);
  while ischar(line) && numel(rows) < size(draws, 1)
    if ~isempty(line)
      rows{end + 1} = str2double(strsplit(line, ',')); %#ok<AGROW>
    end
    line = fgetl(fid);
  end
  fclose(fid);
  if ~ischar(header) || numel(rows) < size(draws, 1) || isempty(draws)
    return;
  end
  widths = cellfun(@numel, rows);
  if any(widths ~= size(draws, 2) + 3)
    return;
  end
  t = vertcat(rows{:});
  t = t(:, 4:end);
  tol = [repmat(0.51e-5, 1, size(e.para_draws, 2)), repmat(0.51e-3, 1, size(draws, 2) - size(e.para_draws, 2))];
  same = abs(t - draws) <= repmat(tol, size(t, 1), 1) | (isnan(t) & isnan(draws)) | t == draws;
  if all(same(:))
    draws = t;
    used = true;
  end
end

% The binary path store EY/EY_<r>.bin (format in src/driver/path_store.h): every stored path of
% the resolution at full precision.
function [kind, paths, points] = read_path_store(dir_name, r)
  kind = '';
  paths = [];
  points = [];
  path = fullfile(dir_name, 'EY', sprintf('EY_%d.bin', r));
  if exist(path, 'file') ~= 2
    if exist(fullfile(dir_name, 'EY', sprintf('EY_%d_0.txt', r)), 'file') == 2
      kind = 'text';
    end
    return;
  end
  kind = 'binary';
  check_regular(path);
  fid = fopen(path, 'r', 'ieee-le');
  if fid < 0
    error('mrbridge:results:read', 'cannot read %s', path);
  end
  magic = fread(fid, [1, 8], 'uint8=>char');
  head = fread(fid, 6, 'uint32');
  if ~strcmp(magic, 'MRBPATHS') || numel(head) < 6 || head(1) ~= 1
    fclose(fid);
    error('mrbridge:results:format', '%s is not a binary path store of format version 1', path);
  end
  header_bytes = head(2);
  nsub = head(4);
  d = head(5);
  points = fread(fid, [1, nsub], 'uint32');
  if numel(points) ~= nsub
    fclose(fid);
    error('mrbridge:results:format', '%s is shorter than its header', path);
  end
  V = d * sum(points);
  fseek(fid, header_bytes, 'bof');
  values = fread(fid, Inf, 'double');
  fclose(fid);
  n = floor(numel(values) / max(V, 1));
  paths = reshape(values(1:n * V), V, n)';
end

% The names file beside the input recorded in run.json ('' when there is none or it cannot be
% told without jsondecode).
function file = recorded_names_file(dir_name)
  file = '';
  rec_path = fullfile(dir_name, 'run.json');
  if exist(rec_path, 'file') ~= 2 || ~(exist('jsondecode') == 2 || exist('jsondecode') == 5)
    return;
  end
  try
    rec = jsondecode(fileread(rec_path));
    input = rec.input.path;
  catch
    return;
  end
  if ~ischar(input) || isempty(input)
    return;
  end
  stem = input;
  if numel(stem) > 4 && strcmpi(stem(end - 3:end), '.mat')
    stem = stem(1:end - 4);
  end
  if exist([stem '.names.json'], 'file') == 2
    file = [stem '.names.json'];
  end
end

% The subjects, items and covariates of a names file, checked; file '' gives empty lists.
function N = read_names(file)
  N = struct('file', '', 'subjects', {{}}, 'items', {{}}, 'covariates', {{}});
  if isempty(file)
    return;
  end
  if ~(exist('jsondecode') == 2 || exist('jsondecode') == 5)
    error('mrbridge:results:names', 'names file ''%s'': reading it needs jsondecode (Octave 7 or later)', file);
  end
  if exist(file, 'file') ~= 2
    error('mrbridge:results:names', 'names file ''%s'': it does not exist', file);
  end
  try
    j = jsondecode(fileread(file));
  catch err
    error('mrbridge:results:names', 'names file ''%s'': not JSON: %s', file, err.message);
  end
  if ~isstruct(j) || ~isfield(j, 'format') || ~strcmp(j.format, 'mrbridge-import-names')
    error('mrbridge:results:names', 'names file ''%s'': not an import names file ("format" must be "mrbridge-import-names")', file);
  end
  N.file = file;
  lists = {'subjects', 'subject'; 'items', 'item'; 'covariates', 'covariate'};
  for k = 1:size(lists, 1)
    key = lists{k, 1};
    if ~isfield(j, key)
      error('mrbridge:results:names', 'names file ''%s'': "%s" is missing', file, key);
    end
    v = j.(key);
    if ischar(v)
      v = {v};
    elseif isempty(v)
      v = {};
    elseif ~iscell(v)
      error('mrbridge:results:names', 'names file ''%s'': "%s" must be an array of strings', file, key);
    end
    v = v(:)';
    for m = 1:numel(v)
      name = v{m};
      if ~ischar(name)
        error('mrbridge:results:names', 'names file ''%s'': "%s" must be an array of strings', file, key);
      elseif isempty(name)
        error('mrbridge:results:names', 'names file ''%s'': %s %d has an empty name', file, lists{k, 2}, m);
      elseif any(double(name) < 32 | double(name) == 127)
        error('mrbridge:results:names', 'names file ''%s'': the name of %s %d holds a control character (a line break, a tab, ...): it cannot name a row', ...
              file, lists{k, 2}, m);
      elseif any(strcmp(v(1:m - 1), name))
        error('mrbridge:results:names', 'names file ''%s'': the %s name ''%s'' is given twice', file, lists{k, 2}, name);
      end
    end
    N.(key) = v;
  end
end
