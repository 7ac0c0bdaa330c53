function [scalars, data, sim] = mrbridge_simulate(varargin)
% MRBRIDGE_SIMULATE  Simulated data from the command-line runner's "simulate" subcommand.
%
%   [scalars, data, sim] = mrbridge_simulate('name', value, ...)
%   [scalars, data, sim] = mrbridge_simulate(opts)          (a struct of the same pairs)
%
% Each pair is passed to the runner as --name value (see "mrbridge simulate --help" for the
% options it knows). The runner writes a .mat file, which is loaded and removed: scalars and data
% are ready for mrbridge(scalars, data), sim holds every variable of the file (for instance the
% true values the data were simulated from, when the runner stores them).
%
% The runner is taken from the option 'runner', else from the environment variable
% MRBRIDGE_RUNNER, else ../build/mrbridge next to this file. Names must be letters, digits, '_'
% or '-' (starting with a letter); values must be real finite numbers, logicals or single-line
% text. A logical is a switch: true passes --name alone (e.g. 'informative-design', true),
% false leaves it out. Every argument is quoted for the shell, so no value can change the command.

  if nargin == 1 && isstruct(varargin{1})
    opts = varargin{1};
    names = fieldnames(opts);
    values = cellfun(@(n) opts.(n), names, 'UniformOutput', false);
  else
    if mod(nargin, 2) ~= 0
      error('mrbridge:simulate:arguments', 'options come in pairs: mrbridge_simulate(''name'', value, ...)');
    end
    names = varargin(1:2:end);
    values = varargin(2:2:end);
  end
  if isunix() == 0
    error('mrbridge:simulate:platform', 'mrbridge_simulate runs the runner through a POSIX shell (Linux, macOS)');
  end

  runner = getenv('MRBRIDGE_RUNNER');
  if isempty(runner)
    runner = fullfile(fileparts(mfilename('fullpath')), '..', 'build', 'mrbridge');
  end
  args = {};
  for k = 1:numel(names)
    name = names{k};
    if ~ischar(name) || isempty(regexp(name, '^[A-Za-z][A-Za-z0-9_-]*$', 'once'))
      error('mrbridge:simulate:name', 'option names must be letters, digits, ''_'' or ''-'', starting with a letter; got %s', describe(name));
    end
    if strcmp(name, 'runner')
      runner = text_value(name, values{k});
      continue;
    end
    if strcmp(name, 'out')
      error('mrbridge:simulate:name', 'the option "out" is chosen by mrbridge_simulate itself');
    end
    v = values{k};
    if islogical(v) && isscalar(v)
      % A switch: true passes --name alone, false leaves it out.
      if v
        args = [args, {['--' name]}]; %#ok<AGROW>
      end
      continue;
    end
    args = [args, {['--' name], value_text(name, v)}]; %#ok<AGROW>
  end
  if exist(runner, 'file') ~= 2
    error('mrbridge:simulate:runner', 'no runner at "%s" (set MRBRIDGE_RUNNER or the option ''runner'')', runner);
  end

  out = [tempname() '.mat'];
  cmd = shell_word(runner);
  for a = [{'simulate', '--out', out}, args]
    cmd = [cmd ' ' shell_word(a{1})]; %#ok<AGROW>
  end
  [status, output] = system(cmd);
  if status ~= 0
    if exist(out, 'file') == 2
      delete(out);
    end
    error('mrbridge:simulate:failed', 'the runner''s simulate ended with status %d:\n%s', status, regexprep(output, '\s+$', ''));
  end
  if exist(out, 'file') ~= 2
    error('mrbridge:simulate:noOutput', 'the runner''s simulate wrote no file %s:\n%s', out, regexprep(output, '\s+$', ''));
  end
  sim = load(out);
  delete(out);
  if ~isfield(sim, 'scalars') || ~isfield(sim, 'data') || ~iscell(sim.scalars) || ~iscell(sim.data)
    error('mrbridge:simulate:noOutput', 'the runner''s simulate wrote no cell arrays "scalars" and "data"');
  end
  scalars = sim.scalars;
  data = sim.data;
end

% One word for the POSIX shell: inside single quotes nothing is special; a single quote itself is
% closed, escaped and reopened.
function w = shell_word(s)
  w = ['''' strrep(s, '''', '''\''''') ''''];
end

function s = value_text(name, v)
  if islogical(v) && isscalar(v)
    s = sprintf('%d', v);
  elseif isnumeric(v) && isscalar(v) && isreal(v) && isfinite(v)
    s = sprintf('%.17g', double(v));
  elseif ischar(v)
    s = text_value(name, v);
  else
    error('mrbridge:simulate:value', 'the value of "%s" must be a real finite number, a logical or a line of text; got %s', name, describe(v));
  end
end

function s = text_value(name, v)
  if ~ischar(v) || (~isempty(v) && size(v, 1) ~= 1) || any(v < 32 | v == 127)
    error('mrbridge:simulate:value', 'the value of "%s" must be one line of printable text; got %s', name, describe(v));
  end
  s = v;
end

function s = describe(v)
  if ischar(v) && size(v, 1) <= 1
    s = ['"' v '"'];
  else
    s = sprintf('a %s of size %s', class(v), mat2str(size(v)));
  end
end
