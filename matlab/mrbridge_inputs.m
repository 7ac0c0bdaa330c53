function [scalars, data] = mrbridge_inputs(opts)
% MRBRIDGE_INPUTS  The two cell arrays of mrbridge(scalars, data) from a struct of named fields.
%
%   [scalars, data] = mrbridge_inputs(opts)
%
% Grid indices, occasions, subjects and components count from 0 in the plug-in; here arrays are
% given in their natural MATLAB shapes (one row per subject) and laid out for the plug-in.
%
% Required fields
%   Yobs      nsub x maxocc x ny   measurements: item m at occasion v of subject i
%   obsidx    nsub x maxocc        grid index (0-based, increasing) of each occasion; slots after a
%                                  subject's last occasion may be NaN
%   X         nsub x nX            covariates, 0 to 7 columns (the model's drift has 7 covariate
%                                  coefficients per parameter); fewer than 7 are padded with
%                                  zero columns (said once, by the warning mrbridge:inputs:padded),
%                                  more than 7 are refused
%   Y0 or eta0 (at least one)
%     Y0      nsub x npt0 x d      starting latent paths on the first grid
%     eta0    nsub x maxocc x d    starting latent values at the occasions
%
% Optional fields and their defaults
%   niter 1000, nburn 500, nres 1, nrep 1, use_bound 0, p_within 0.5, reg 0.5, p_block 0.5
%   nseg      nsub x 1             intervals per subject; default: the number of non-NaN entries
%                                  of the subject's obsidx row, minus 1
%   eta0      Y0 at the occasions
%   Y0        eta0 interpolated linearly in time between the occasions (held constant before the
%             first and after the last one)
%   dt0       nsub x (npt0-1)      step lengths; default 1
%   U         nsub x (npt0-1) x nU inputs per step, nU >= 2; default ones(nsub, npt0-1, 2)
%   para0     npara x 1            starting parameters, npara >= 43; default: rates 0.5, targets 0,
%                                  exponents 0.5, covariate coefficients 0, sigma2 1
%   prior     npara x 3            [prior1 prior2 ptype]; default: normal (type 1) with mean 0 and
%                                  variance 100 for the drift coefficients, type 2 with a = b = 0.001
%                                  for sigma2 (para(43))
%   Lamb0     ny x d               starting loadings; default ones
%   loadpat   ny x d               1 = free loading, 0 = fixed; default: item 1 fixed, others free
%   mu0       ny x 1               starting intercepts; default zeros
%   mu_free   ny x 1               0 holds an intercept; default: item 1 held, others free
%   SIG0      ny x 1               starting error variances; default ones
%   sig_free  ny x 1               1 draws the error variance; default ones
%   mu_prior  2*ny x 1             prior means then variances of mu; default zeros, 100
%   lam_mean  ny x d               prior means of the loadings; default ones
%   lam_var   ny x d               prior variance factors of the loadings; default 100
%   sig_prior 2*ny x 1             inverse-gamma shapes then scales; default 2, 1
%
% A long table instead (one row per subject and occasion), as `mrbridge import` reads one:
%   id         n x 1 numbers or a cell array of texts: the subject of each row
%   time       n x 1 numbers: the occasion's time
%   items      n x ny numbers (NaN: not observed), or a struct of named n x 1 columns
%   covariates n x k numbers or a struct of named columns (optional; constant within a subject)
%   inputs     n x 2 numbers or a struct of two named columns (optional; per occasion)
%   steps, max_step, time_scale, time_unit, niter, nburn, nres, fixed_intercepts (optional, as
%              the import's options --steps, --max-step, ...; fixed_intercepts a cell of item names)
%   runner     the mrbridge runner that imports (optional; default: the environment variable
%              MRBRIDGE_RUNNER, else ../build/mrbridge beside this file, else mrbridge on the PATH)
% The columns go to a temporary CSV file that the runner's import turns into the two cell arrays
% (the same grid, starting values, priors and checks as `mrbridge import`, docs/import.md); a
% refused table is an error mrbridge:inputs:import with the import's message.
%
% Derived: nsub and maxocc from obsidx, ny from Yobs, d from Y0 or eta0, nX from X, nU from U,
% npara from para0, npt0 = 1 + the largest last occasion index. A missing required field, an
% unknown field or an ill-shaped one is an error naming it (identifiers mrbridge:inputs:*).

  if nargin < 1 || ~isstruct(opts) || numel(opts) ~= 1
    error('mrbridge:inputs:notStruct', 'mrbridge_inputs needs one struct of named fields');
  end
  if isfield(opts, 'id') || isfield(opts, 'time') || isfield(opts, 'items')
    [scalars, data] = inputs_from_columns(opts);
    return;
  end
  known = {'niter', 'nburn', 'nres', 'nrep', 'use_bound', 'p_within', 'reg', 'p_block', ...
           'Y0', 'para0', 'dt0', 'prior', 'Lamb0', 'loadpat', 'mu0', 'mu_free', 'SIG0', 'sig_free', ...
           'Yobs', 'mu_prior', 'lam_mean', 'lam_var', 'sig_prior', 'eta0', 'nseg', 'X', 'obsidx', 'U'};
  names = fieldnames(opts);
  unknown = names(~ismember(names, known));
  if numel(unknown) == 1
    error('mrbridge:inputs:unknownField', 'unknown field "%s"; the fields are: %s', unknown{1}, strjoin(known, ', '));
  elseif numel(unknown) > 1
    error('mrbridge:inputs:unknownField', 'unknown fields %s; the fields are: %s', ...
          strjoin(strcat('"', unknown(:)', '"'), ', '), strjoin(known, ', '));
  end
  for f = {'Yobs', 'obsidx', 'X'}
    if ~isfield(opts, f{1})
      error('mrbridge:inputs:missing', 'the field "%s" is required', f{1});
    end
  end
  if ~isfield(opts, 'Y0') && ~isfield(opts, 'eta0')
    error('mrbridge:inputs:missing', 'one of the fields "Y0" and "eta0" is required');
  end

  % Run scalars.
  niter = scalar_field(opts, 'niter', 1000);
  nburn = scalar_field(opts, 'nburn', 500);
  nres = scalar_field(opts, 'nres', 1);
  nrep = scalar_field(opts, 'nrep', 1);
  use_bound = scalar_field(opts, 'use_bound', 0);
  p_within = scalar_field(opts, 'p_within', 0.5);
  reg = scalar_field(opts, 'reg', 0.5);
  p_block = scalar_field(opts, 'p_block', 0.5);

  % Occasions.
  obsidx = numeric_field(opts, 'obsidx');
  if ndims(obsidx) ~= 2 || isempty(obsidx)
    error('mrbridge:inputs:size', 'the field "obsidx" must be an nsub x maxocc matrix, got %s', size_text(obsidx));
  end
  [nsub, maxocc] = size(obsidx);
  if isfield(opts, 'nseg')
    nseg = matrix_field(opts, 'nseg', [], [nsub 1], 'nsub x 1');
  else
    nseg = sum(~isnan(obsidx), 2) - 1;
  end
  last = zeros(nsub, 1);
  for i = 1:nsub
    if nseg(i) < 0 || nseg(i) > maxocc - 1 || nseg(i) ~= round(nseg(i))
      error('mrbridge:inputs:value', 'the field "nseg" must hold whole numbers from 0 to maxocc-1 = %d; subject %d has %g', ...
            maxocc - 1, i, nseg(i));
    end
    used = obsidx(i, 1:nseg(i) + 1);
    if any(isnan(used)) || any(used < 0) || any(used ~= round(used)) || any(diff(used) <= 0)
      error('mrbridge:inputs:value', ['the field "obsidx" must hold increasing whole grid indices from 0 on for ' ...
            'the occasions of each subject; subject %d has %s'], i, mat2str(used));
    end
    last(i) = used(end);
  end
  npt0 = max([last; 0]) + 1;
  obs_cell = obsidx;
  obs_cell(isnan(obs_cell)) = 0;  % unused slots: any whole number does

  % Measurements and covariates.
  Yobs = numeric_field(opts, 'Yobs');
  if size(Yobs, 1) ~= nsub || size(Yobs, 2) ~= maxocc || ndims(Yobs) > 3
    error('mrbridge:inputs:size', 'the field "Yobs" must be nsub x maxocc x ny = %d x %d x ny, got %s', nsub, maxocc, size_text(Yobs));
  end
  ny = size(Yobs, 3);
  X = numeric_field(opts, 'X');
  if ndims(X) ~= 2 || size(X, 1) ~= nsub
    error('mrbridge:inputs:size', 'the field "X" must be nsub x nX = %d x nX, got %s', nsub, size_text(X));
  end
  nX_model = 7;  % covariate coefficients per drift parameter in the model's table
  if size(X, 2) > nX_model
    error('mrbridge:inputs:size', ['the field "X" has %d covariates (columns); the model uses at most %d ' ...
          '(the coefficients x0 ... x6 of each drift parameter)'], size(X, 2), nX_model);
  elseif size(X, 2) < nX_model
    warning('mrbridge:inputs:padded', ['the field "X" has %d covariate(s); columns %d to %d are set to 0, so ' ...
            'their coefficients do not enter the drift'], size(X, 2), size(X, 2) + 1, nX_model);
    X = [X, zeros(nsub, nX_model - size(X, 2))];
  end
  nX = size(X, 2);

  % Latent starting values: Y0 and eta0, one from the other when only one is given.
  if isfield(opts, 'dt0')
    dt0 = numeric_field(opts, 'dt0');
    check_size('dt0', dt0, [nsub, npt0 - 1], 'nsub x (npt0-1)');
  else
    dt0 = ones(nsub, npt0 - 1);
  end
  if isfield(opts, 'Y0')
    Y0 = numeric_field(opts, 'Y0');
    if size(Y0, 1) ~= nsub || size(Y0, 2) ~= npt0 || ndims(Y0) > 3
      error('mrbridge:inputs:size', 'the field "Y0" must be nsub x npt0 x d = %d x %d x d, got %s', nsub, npt0, size_text(Y0));
    end
    d = size(Y0, 3);
  end
  if isfield(opts, 'eta0')
    eta0 = numeric_field(opts, 'eta0');
    if size(eta0, 1) ~= nsub || size(eta0, 2) ~= maxocc || ndims(eta0) > 3
      error('mrbridge:inputs:size', 'the field "eta0" must be nsub x maxocc x d = %d x %d x d, got %s', nsub, maxocc, size_text(eta0));
    end
    if isfield(opts, 'Y0') && size(eta0, 3) ~= d
      error('mrbridge:inputs:size', 'the fields "Y0" and "eta0" must have the same number of components d, got %d and %d', d, size(eta0, 3));
    end
    d = size(eta0, 3);
  end
  if ~isfield(opts, 'eta0')
    eta0 = zeros(nsub, maxocc, d);
    for i = 1:nsub
      eta0(i, 1:nseg(i) + 1, :) = Y0(i, obsidx(i, 1:nseg(i) + 1) + 1, :);
    end
  end
  if ~isfield(opts, 'Y0')
    Y0 = zeros(nsub, npt0, d);
    for i = 1:nsub
      used = obsidx(i, 1:nseg(i) + 1);
      t = [0, cumsum(dt0(i, :))];  % grid times of the subject
      for j = 1:d
        if numel(used) == 1
          Y0(i, :, j) = eta0(i, 1, j);
        else
          Y0(i, :, j) = interp1(t(used + 1), eta0(i, 1:numel(used), j), t, 'linear', NaN);
          Y0(i, t < t(used(1) + 1), j) = eta0(i, 1, j);
          Y0(i, t > t(used(end) + 1), j) = eta0(i, numel(used), j);
        end
      end
    end
  end

  if isfield(opts, 'U')
    U = numeric_field(opts, 'U');
    if size(U, 1) ~= nsub || size(U, 2) ~= npt0 - 1 || ndims(U) > 3
      error('mrbridge:inputs:size', 'the field "U" must be nsub x (npt0-1) x nU = %d x %d x nU, got %s', nsub, npt0 - 1, size_text(U));
    end
    nU = size(U, 3);
  else
    nU = 2;
    U = ones(nsub, npt0 - 1, nU);
  end

  % Drift and diffusion parameters and their prior.
  if isfield(opts, 'para0')
    para0 = numeric_field(opts, 'para0');
    if ~isvector(para0)
      error('mrbridge:inputs:size', 'the field "para0" must be a vector of npara >= 43 values, got %s', size_text(para0));
    end
    para0 = para0(:);
  else
    para0 = zeros(43, 1);
    para0([1 15 22 36]) = 0.5;  % rates and exponents of both components
    para0(43) = 1;              % sigma2
  end
  npara = numel(para0);
  if isfield(opts, 'prior')
    prior = numeric_field(opts, 'prior');
    check_size('prior', prior, [npara 3], 'npara x 3');
  else
    prior = [zeros(npara, 1), 100 * ones(npara, 1), ones(npara, 1)];
    prior(43, :) = [0.001 0.001 2];
  end

  % Measurement model.
  Lamb0 = matrix_field(opts, 'Lamb0', ones(ny, d), [ny d], 'ny x d');
  loadpat = matrix_field(opts, 'loadpat', [zeros(1, d); ones(ny - 1, d)], [ny d], 'ny x d');
  mu0 = matrix_field(opts, 'mu0', zeros(ny, 1), [ny 1], 'ny x 1');
  mu_free = matrix_field(opts, 'mu_free', [0; ones(ny - 1, 1)], [ny 1], 'ny x 1');
  SIG0 = matrix_field(opts, 'SIG0', ones(ny, 1), [ny 1], 'ny x 1');
  sig_free = matrix_field(opts, 'sig_free', ones(ny, 1), [ny 1], 'ny x 1');
  mu_prior = matrix_field(opts, 'mu_prior', [zeros(ny, 1); 100 * ones(ny, 1)], [2 * ny 1], '2*ny x 1');
  lam_mean = matrix_field(opts, 'lam_mean', ones(ny, d), [ny d], 'ny x d');
  lam_var = matrix_field(opts, 'lam_var', 100 * ones(ny, d), [ny d], 'ny x d');
  sig_prior = matrix_field(opts, 'sig_prior', [2 * ones(ny, 1); ones(ny, 1)], [2 * ny 1], '2*ny x 1');

  scalars = {niter, nburn, nsub, d, maxocc - 1, npara, p_within, nres, ny, use_bound, 0, reg, p_block, nrep, nX, nU};

  data = cell(1, 26);
  data{1} = reshape(permute(Y0, [3 2 1]), [], 1);      % (i*npt0 + k)*d + j
  data{2} = para0;
  data{3} = reshape(dt0.', [], 1);                     % i*(npt0-1) + k
  data{4} = [];
  data{5} = [];
  data{6} = zeros(npara, 1);
  data{7} = prior;
  data{8} = zeros(npara, 1);
  data{9} = [];
  data{10} = Lamb0;
  data{11} = loadpat;
  data{12} = mu0;
  data{13} = mu_free;
  data{14} = SIG0;
  data{15} = sig_free;
  data{16} = reshape(permute(Yobs, [3 2 1]), [], 1);   % (i*maxocc + v)*ny + m
  data{17} = mu_prior;
  data{18} = lam_mean;
  data{19} = lam_var;
  data{20} = sig_prior;
  data{21} = reshape(permute(eta0, [3 2 1]), [], 1);   % (i*maxocc + v)*d + j
  data{22} = nseg;
  data{23} = [];
  data{24} = reshape(X.', [], 1);                      % i*nX + c
  data{25} = obs_cell;                                 % nsub x maxocc, column-major
  data{26} = reshape(permute(U, [3 2 1]), [], 1);      % (i*(npt0-1) + k)*nU + q
end

function v = numeric_field(opts, name)
  v = opts.(name);
  if ~isnumeric(v) && ~islogical(v)
    error('mrbridge:inputs:type', 'the field "%s" must be numeric, got %s', name, class(v));
  end
  if ~isreal(v)
    error('mrbridge:inputs:type', 'the field "%s" must be real, got complex values', name);
  end
  v = double(full(v));
end

function v = scalar_field(opts, name, default)
  if ~isfield(opts, name)
    v = default;
    return;
  end
  v = numeric_field(opts, name);
  if numel(v) ~= 1
    error('mrbridge:inputs:size', 'the field "%s" must be a single number, got %s', name, size_text(v));
  end
end

function v = matrix_field(opts, name, default, want, text)
  if ~isfield(opts, name)
    v = default;
    return;
  end
  v = numeric_field(opts, name);
  if want(2) == 1 && isvector(v)
    v = v(:);
  end
  check_size(name, v, want, text);
end

function check_size(name, v, want, text)
  if ndims(v) ~= 2 || any(size(v) ~= want)
    error('mrbridge:inputs:size', 'the field "%s" must be %s = %d x %d, got %s', name, text, want(1), want(2), size_text(v));
  end
end

function s = size_text(v)
  s = strjoin(arrayfun(@(n) sprintf('%d', n), size(v), 'UniformOutput', false), ' x ');
end

% The table form: the columns written to a CSV file, imported by the runner, read back.
function [scalars, data] = inputs_from_columns(opts)
  known = {'id', 'time', 'items', 'covariates', 'inputs', 'steps', 'max_step', 'time_scale', ...
           'time_unit', 'niter', 'nburn', 'nres', 'fixed_intercepts', 'runner'};
  names = fieldnames(opts);
  unknown = names(~ismember(names, known));
  if ~isempty(unknown)
    error('mrbridge:inputs:unknownField', 'unknown field "%s" of a table; the fields are: %s', ...
          unknown{1}, strjoin(known, ', '));
  end
  for f = {'id', 'time', 'items'}
    if ~isfield(opts, f{1})
      error('mrbridge:inputs:missing', 'the field "%s" is required for a table', f{1});
    end
  end
  id = opts.id;
  if isnumeric(id)
    id = arrayfun(@(v) sprintf('%.17g', v), id(:), 'UniformOutput', false);
  elseif ~iscellstr(id)
    error('mrbridge:inputs:id', 'the field "id" needs numbers or a cell array of texts');
  end
  id = id(:);
  n = numel(id);
  if ~isnumeric(opts.time) || numel(opts.time) ~= n
    error('mrbridge:inputs:time', 'the field "time" needs %d numbers, one per row of "id"', n);
  end
  [icols, inames] = table_columns(opts.items, 'items', n, 'item');
  cols = {id, num2cell(double(opts.time(:)))};
  header = {'id', 'time'};
  [header, cols] = add_columns(header, cols, icols, inames);
  args = sprintf(' --subject id --time time --items %s', shell_word(strjoin(inames, ',')));
  if isfield(opts, 'covariates') && ~isempty(opts.covariates)
    [ccols, cnames] = table_columns(opts.covariates, 'covariates', n, 'x');
    [header, cols] = add_columns(header, cols, ccols, cnames);
    args = [args ' --covariates ' shell_word(strjoin(cnames, ','))];
  end
  if isfield(opts, 'inputs') && ~isempty(opts.inputs)
    [ucols, unames] = table_columns(opts.inputs, 'inputs', n, 'u');
    if numel(unames) ~= 2
      error('mrbridge:inputs:inputs', 'the field "inputs" needs two columns, got %d', numel(unames));
    end
    [header, cols] = add_columns(header, cols, ucols, unames);
    args = [args ' --inputs ' shell_word(strjoin(unames, ','))];
  end
  opt_names = {'steps', 'max_step', 'time_scale', 'niter', 'nburn', 'nres'};
  flags = {'--steps', '--max-step', '--time-scale', '--iterations', '--burn-in', '--resolutions'};
  for k = 1:numel(opt_names)
    if isfield(opts, opt_names{k})
      v = opts.(opt_names{k});
      if ~isnumeric(v) || ~isscalar(v) || ~isfinite(v)
        error(['mrbridge:inputs:' opt_names{k}], 'the field "%s" needs one finite number', opt_names{k});
      end
      args = [args sprintf(' %s %.17g', flags{k}, v)];
    end
  end
  if isfield(opts, 'time_unit')
    args = [args ' --time-unit ' shell_word(opts.time_unit)];
  end
  if isfield(opts, 'fixed_intercepts') && ~isempty(opts.fixed_intercepts)
    args = [args ' --fixed-intercepts ' shell_word(strjoin(cellstr(opts.fixed_intercepts), ','))];
  end

  runner = find_runner(opts);
  base = tempname();
  csv = [base '.csv'];
  out = [base '.mat'];
  cleanup = onCleanup(@() remove_files({csv, out, [base '.names.json']}));
  fid = fopen(csv, 'w');
  if fid < 0
    error('mrbridge:inputs:import', 'cannot write the temporary table %s', csv);
  end
  fprintf(fid, '%s\n', strjoin(cellfun(@csv_field, header, 'UniformOutput', false), ','));
  for r = 1:n
    row = cell(1, numel(cols));
    for c = 1:numel(cols)
      v = cols{c}{r};
      if ischar(v)
        row{c} = csv_field(v);
      elseif isnan(v)
        row{c} = 'NA';
      else
        row{c} = sprintf('%.17g', v);
      end
    end
    fprintf(fid, '%s\n', strjoin(row, ','));
  end
  fclose(fid);
  [status, text] = system(sprintf('%s import %s%s --format 5 --out %s 2>&1', shell_word(runner), ...
                                  shell_word(csv), args, shell_word(out)));
  if status ~= 0
    msg = strtrim(strrep(text, 'Try ''mrbridge import --help'' for more information.', ''));
    msg = strrep(msg, csv, 'the table');
    error('mrbridge:inputs:import', '%s', msg);
  end
  S = load(out);
  scalars = S.scalars;
  data = S.data;
end

% Columns of a matrix or of a struct of named columns, each as an n x 1 cell of numbers.
function [cols, names] = table_columns(v, field, n, stem)
  if isstruct(v) && numel(v) == 1
    names = fieldnames(v)';
    cols = cell(1, numel(names));
    for k = 1:numel(names)
      c = v.(names{k});
      if ~isnumeric(c) || numel(c) ~= n
        error(['mrbridge:inputs:' field], 'column "%s" of the field "%s" needs %d numbers', names{k}, field, n);
      end
      cols{k} = num2cell(double(c(:)));
    end
  elseif isnumeric(v) && size(v, 1) == n
    names = arrayfun(@(k) sprintf('%s%d', stem, k), 1:size(v, 2), 'UniformOutput', false);
    cols = arrayfun(@(k) num2cell(double(v(:, k))), 1:size(v, 2), 'UniformOutput', false);
  else
    error(['mrbridge:inputs:' field], 'the field "%s" needs %d rows (a matrix) or a struct of named columns', ...
          field, n);
  end
  if isempty(names)
    error(['mrbridge:inputs:' field], 'the field "%s" has no column', field);
  end
end

function [header, cols] = add_columns(header, cols, more, names)
  taken = ismember(names, header);
  if any(taken)
    error('mrbridge:inputs:columns', 'the column name "%s" is given twice', names{find(taken, 1)});
  end
  header = [header names];
  cols = [cols more];
end

function s = csv_field(s)
  if any(s == ',') || any(s == '"') || any(s == sprintf('\n')) || any(s == sprintf('\r'))
    s = ['"' strrep(s, '"', '""') '"'];
  end
end

% s as one word of a POSIX shell: 'text' with every ' written as '\''.
function w = shell_word(s)
  q = char(39);
  w = [q strrep(s, q, [q '\' q q]) q];
end

function runner = find_runner(opts)
  if isfield(opts, 'runner')
    runner = opts.runner;
    return;
  end
  runner = getenv('MRBRIDGE_RUNNER');
  if ~isempty(runner)
    return;
  end
  here = fileparts(mfilename('fullpath'));
  beside = fullfile(here, '..', 'build', 'mrbridge');
  if exist(beside, 'file') == 2
    runner = beside;
  else
    runner = 'mrbridge';
  end
end

function remove_files(files)
  for k = 1:numel(files)
    if exist(files{k}, 'file') == 2
      delete(files{k});
    end
  end
end
