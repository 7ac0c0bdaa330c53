function target = build_mrbridge(varargin)
% BUILD_MRBRIDGE  Builds the mrbridge MEX file from Octave (mkoctfile --mex) or MATLAB (mex).
%
%   target = build_mrbridge()                 builds into <source tree>/build
%   target = build_mrbridge('outdir', DIR)    builds into DIR
%   target = build_mrbridge(..., 'gsl_cflags', '-I/opt/gsl/include', 'gsl_libs', '-L/opt/gsl/lib -lgsl -lgslcblas -lm')
%   target = build_mrbridge(..., 'verbose', true)
%
% GSL is found through gsl-config when it is on the PATH, else the compiler's default paths with
% -lgsl -lgslcblas -lm are used. Needs a C++17 compiler, and for the summary a call returns (the
% runner's own, from src/mat and src/posterior) libmatio, libnetcdf, libcsv, ReadStat, zlib and
% nlohmann-json in the compiler's default paths (Debian libmatio-dev libnetcdf-dev libcsv-dev
% libreadstat-dev zlib1g-dev nlohmann-json3-dev). Returns the path of the MEX file; add its
% folder to the path and call mrbridge(scalars, data).

  opts = struct('outdir', '', 'gsl_cflags', '', 'gsl_libs', '', 'verbose', false);
  if mod(numel(varargin), 2) ~= 0
    error('mrbridge:build:arguments', 'options come in pairs: build_mrbridge(''outdir'', DIR, ...)');
  end
  for k = 1:2:numel(varargin)
    name = varargin{k};
    if ~ischar(name) || ~isfield(opts, name)
      if ischar(name)
        shown = ['"' name '"'];
      else
        shown = ['a ' class(name)];
      end
      error('mrbridge:build:arguments', 'unknown option %s; the options are outdir, gsl_cflags, gsl_libs, verbose', shown);
    end
    opts.(name) = varargin{k + 1};
  end

  root = fileparts(fileparts(mfilename('fullpath')));
  src = fullfile(root, 'src');
  if isempty(opts.outdir)
    opts.outdir = fullfile(root, 'build');
  end
  if exist(opts.outdir, 'dir') ~= 7
    [ok, msg] = mkdir(opts.outdir);
    if ~ok
      error('mrbridge:build:outdir', 'cannot create %s: %s', opts.outdir, msg);
    end
  end

  % The numerical core and the MEX host layer; the command-line runner is not part of it.
  sources = {};
  for room = {'base', 'numeric', 'model', 'path', 'params', 'driver', 'mat', 'posterior', ...
              fullfile('posterior', 'report'), 'mex'}
    % C sources too: numeric/philox_block.c includes the Random123 header in its C form.
    files = [dir(fullfile(src, room{1}, '*.cpp')); dir(fullfile(src, room{1}, '*.c'))];
    for k = 1:numel(files)
      sources{end + 1} = fullfile(src, room{1}, files(k).name); %#ok<AGROW>
    end
  end
  if isempty(sources)
    error('mrbridge:build:sources', 'no sources under %s', src);
  end

  % The version recorded in each run's run.json, from the project's CMakeLists.txt.
  version_flag = {};
  cm = fullfile(root, 'CMakeLists.txt');
  if exist(cm, 'file') == 2
    tok = regexp(fileread(cm), 'project\(mrbridge\s+VERSION\s+([0-9.]+)', 'tokens', 'once');
    if ~isempty(tok)
      version_flag = {['-DMRBRIDGE_VERSION_NUMBER=' tok{1}]};
    end
  end

  cflags = split_flags(opts.gsl_cflags);
  libs = split_flags(opts.gsl_libs);
  if isempty(opts.gsl_cflags) && isempty(opts.gsl_libs)
    [st1, c] = system('gsl-config --cflags');
    [st2, l] = system('gsl-config --libs');
    if st1 == 0 && st2 == 0
      cflags = split_flags(c);
      libs = split_flags(l);
    end
  end
  if isempty(libs)
    libs = {'-lgsl', '-lgslcblas', '-lm'};
  end
  libs = [{'-lmatio', '-lnetcdf', '-lcsv', '-lreadstat', '-lz'}, libs];

  is_octave = exist('OCTAVE_VERSION', 'builtin') ~= 0;
  if is_octave
    target = fullfile(opts.outdir, 'mrbridge.mex');
    % Objects go to a scratch folder, not next to the sources.
    work = tempname();
    mkdir(work);
    here = pwd();
    old_cxxflags = getenv('CXXFLAGS');
    cd(work);
    try
      flags = [strtrim(mkoctfile('-p', 'CXXFLAGS')) ' -std=c++17 -pthread'];
      [~, version] = system([strtrim(mkoctfile('-p', 'CXX')) ' --version']);
      if ~isempty(strfind(version, 'Free Software Foundation'))
        % GCC: no GNU unique symbols, so that clear mrbridge really unloads the plug-in.
        flags = [flags ' -fno-gnu-unique'];
      end
      setenv('CXXFLAGS', flags);
      args = [{'--mex'}, {['-I' src]}, {'-DMRBRIDGE_HOST_OCTAVE'}, version_flag, cflags, sources, libs, {'-o', target}];
      if opts.verbose
        args = [{'-v'}, args];
      end
      [out, status] = mkoctfile(args{:});
    catch err
      restore(old_cxxflags, here, work);
      rethrow(err);
    end
    restore(old_cxxflags, here, work);
    if status ~= 0
      error('mrbridge:build:failed', 'mkoctfile failed:\n%s', out);
    end
  else
    args = [{'-R2017b', 'CXXFLAGS=$CXXFLAGS -std=c++17', ['-I' src], '-DMRBRIDGE_HOST_MATLAB'}, version_flag, cflags, sources, libs];
    if isunix() && ~ismac()
      % MATLAB's own C++ runtime may be older than the compiler's.
      args{end + 1} = 'LDFLAGS=$LDFLAGS -static-libstdc++ -static-libgcc';
    end
    if opts.verbose
      args{end + 1} = '-v';
    end
    args = [args, {'-outdir', opts.outdir, '-output', 'mrbridge'}];
    mex(args{:});
    target = fullfile(opts.outdir, ['mrbridge.' mexext()]);
  end
  if exist(target, 'file') ~= 2 && exist(target, 'file') ~= 3
    error('mrbridge:build:failed', 'the build wrote no %s', target);
  end
end

function restore(cxxflags, here, work)
  setenv('CXXFLAGS', cxxflags);
  cd(here);
  confirm_recursive_rmdir(false, 'local');
  rmdir(work, 's');
end

function f = split_flags(s)
  if iscell(s)
    f = s(:)';
    return;
  end
  f = regexp(strtrim(s), '\s+', 'split');
  f = f(~cellfun(@isempty, f));
end
