% Runs one analysis through the plug-in (first call of the session) and through the command-line
% runner with the same seed, and checks that the console streams and every file written are the
% same bytes. Returns the list of files written. With a fourth argument, both use that sampler
% (options field 'sampler' of the plug-in, --sampler of the runner); without it the runner is
% given --sampler standard, the plug-in's default.
function files = compare_with_runner(scalars, data, tag, sampler)
  runner = getenv('MRBRIDGE_RUNNER');
  assert(~isempty(runner), 'MRBRIDGE_RUNNER is not set');
  assert(exist(runner, 'file') == 2, 'the runner %s does not exist', runner);

  base = make_test_dir(tag);
  here = pwd();
  unwind_protect
    plugin_dir = fullfile(base, 'plugin');
    runner_dir = fullfile(base, 'runner');
    mkdir(plugin_dir); mkdir(fullfile(plugin_dir, 'EY'));
    mkdir(runner_dir); mkdir(fullfile(runner_dir, 'EY'));
    input = fullfile(base, 'input.mat');
    save('-v6', input, 'scalars', 'data');

    % The host's seed draw is known: draw it, then put the generator back.
    rand('state', 424242);
    N = randi(100000);
    rand('state', 424242);
    cd(plugin_dir);
    if nargin >= 4
      console = evalc('mrbridge(scalars, data, struct(''sampler'', sampler))');
    else
      console = evalc('mrbridge(scalars, data)');
    end
    cd(here);

    cmd = sprintf('%s run %s --seed %d --dir %s', shell_quote(runner), shell_quote(input), N, shell_quote(runner_dir));
    % The runner's default is the efficient sampler with its fast set: the plug-in's stream
    % is --sampler standard, named here as the plug-in's default.
    if nargin >= 4
      cmd = [cmd ' --sampler ' sampler];
    else
      cmd = [cmd ' --sampler standard'];
    end
    [status, runner_console] = system(cmd);
    assert(status == 0, 'the runner exited with %d:\n%s', status, runner_console);

    first_line = sprintf('seed initialized %d.\n', -N);
    assert(strncmp(console, first_line, numel(first_line)), 'the plug-in was seeded with something else:\n%s', console(1:min(end, 200)));
    if ~strcmp(console, runner_console)
      n = min(numel(console), numel(runner_console));
      k = find(console(1:n) ~= runner_console(1:n), 1);
      if isempty(k)
        k = n + 1;
      end
      lo = max(1, k - 80);
      error('test:console', 'console streams differ at byte %d (plug-in %d bytes, runner %d bytes)\nplug-in: ...%s\nrunner:  ...%s', ...
        k, numel(console), numel(runner_console), console(lo:min(end, k + 80)), runner_console(lo:min(end, k + 80)));
    end

    files = list_files(plugin_dir);
    % The runner keeps a run record, and the plug-in only when called with options (with two
    % arguments its files stay exactly as they were). The records hold times: not compared here.
    runner_files = list_files(runner_dir);
    assert(any(strcmp(runner_files, 'run.json')), 'the runner wrote no run.json');
    assert(any(strcmp(files, 'run.json')) == (nargin >= 4), 'run.json from the plug-in: %s', strjoin(files, ' '));
    runner_files = runner_files(~strcmp(runner_files, 'run.json'));
    files = files(~strcmp(files, 'run.json'));
    assert(isequal(files, runner_files), 'different files:\nplug-in: %s\nrunner:  %s', strjoin(files, ' '), strjoin(runner_files, ' '));
    for k = 1:numel(files)
      a = read_bytes(fullfile(plugin_dir, files{k}));
      b = read_bytes(fullfile(runner_dir, files{k}));
      assert(isequal(a, b), 'file %s differs between the plug-in and the runner', files{k});
    end
  unwind_protect_cleanup
    cd(here);
    confirm_recursive_rmdir(false, 'local');
    rmdir(base, 's');
  end_unwind_protect
end
