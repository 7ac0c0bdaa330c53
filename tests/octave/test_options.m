% The plug-in's third argument: an options struct checked field by field before anything runs,
% threads that change nothing in the output, an output directory, a quiet console and a log,
% and the refusal of an output argument. Octave stays alive through every refusal.
function test_options()
  [scalars, data] = example_cells();
  base = make_test_dir('options');

  % Refused options: each names its field, and nothing is written.
  bad = {
    struct('thread', 2),            'mrbridge:options:unknown', 'thread';
    struct('threads', 'two'),       'mrbridge:options:threads', 'threads';
    struct('threads', -1),          'mrbridge:options:threads', 'threads';
    struct('threads', 1.5),         'mrbridge:options:threads', 'threads';
    struct('console', 'loud'),      'mrbridge:options:console', 'console';
    struct('console', 3),           'mrbridge:options:console', 'console';
    struct('log', ''),              'mrbridge:options:log',     'log';
    struct('dir', 7),               'mrbridge:options:dir',     'dir';
    struct('sampler', 'fast'),      'mrbridge:options:sampler', 'sampler';
    struct('sampler', 2),           'mrbridge:options:sampler', 'sampler';
    struct('input', ''),            'mrbridge:options:input',   'input';
    struct('input', fullfile(base, 'none.mat')), 'mrbridge:options:input', 'none.mat';
    {1},                            'mrbridge:options:type',    'struct';
  };
  here = pwd();
  expect_options_refused(scalars, data, bad, base);

  % An output argument is refused before anything runs.
  try
    a = mrbridge(scalars, data); %#ok<NASGU>
    error('test:options', 'an output argument was accepted');
  catch err
    assert(strcmp(err.identifier, 'mrbridge:output:none'), err.identifier);
  end

  % threads = 1 and 3 into their own directories, quiet console with a log: the same files and
  % log, and nothing on the command window.
  d1 = fullfile(base, 'one');  d3 = fullfile(base, 'three');
  clear mrbridge; rand('state', 7);
  out1 = evalc('mrbridge(scalars, data, struct(''threads'', 1, ''dir'', d1, ''console'', ''none'', ''log'', fullfile(base, ''one.log'')))');
  clear mrbridge; rand('state', 7);
  out3 = evalc('mrbridge(scalars, data, struct(''threads'', 3, ''dir'', d3, ''console'', ''none'', ''log'', fullfile(base, ''three.log'')))');
  assert(isempty(out1) && isempty(out3), 'console none printed something');
  f1 = list_files(d1);  f3 = list_files(d3);
  assert(numel(f1) > 5 && isequal(f1, f3), 'the two runs wrote different file sets');
  assert(any(strcmp(f1, 'run.json')), 'a call with options wrote no run record');
  for k = 1:numel(f1)
    if strcmp(f1{k}, 'run.json')
      continue;  % the record holds the thread count and times
    end
    assert(isequal(read_bytes(fullfile(d1, f1{k})), read_bytes(fullfile(d3, f3{k}))), 'file %s differs', f1{k});
  end
  log1 = read_bytes(fullfile(base, 'one.log'));
  assert(isequal(log1, read_bytes(fullfile(base, 'three.log'))), 'the logs differ');
  assert(! isempty(strfind(char(log1(:)'), 'Resolution 0 finished!!')), 'the log lacks the console stream');

  % The default console of a call with options is the whole stream, as with two arguments.
  clear mrbridge; rand('state', 7);
  full = evalc('mrbridge(scalars, data, struct(''dir'', fullfile(base, ''full'')))');
  assert(strcmp(full, char(log1(:)')), 'the console stream differs from the log');

  % 'progress' prints progress lines only.
  clear mrbridge;
  prog = evalc('mrbridge(scalars, data, struct(''dir'', fullfile(base, ''prog''), ''console'', ''progress''))');
  assert(! isempty(strfind(prog, 'mrbridge: resolution 1/')), prog);
  assert(isempty(strfind(prog, 'DYN_sum1')), 'progress console shows the stream');

  % A valid two-argument call still works after all this.
  cd(fullfile(base, 'prog'));
  evalc('mrbridge(scalars, data)');
  cd(here);
  confirm_recursive_rmdir(false, 'local');
  rmdir(base, 's');
end
