% The plug-in's options field init: a file of starting values gives the console stream and the
% files (init.json among them) of 'mrbridge run --init FILE' with the same seed, byte for byte,
% for a CSV file and for the init.json of a runner's prior draw; 'prior' and bad files are
% refused by field and message before anything is written, and the session goes on after them.
function test_options_init()
  runner = getenv('MRBRIDGE_RUNNER');
  assert(~isempty(runner), 'MRBRIDGE_RUNNER is not set');
  [scalars, data] = example_cells();
  base = make_test_dir('options-init');
  here = pwd();
  unwind_protect
    input = fullfile(base, 'input.mat');
    save('-v6', input, 'scalars', 'data');
    write_text(fullfile(base, 'unknown.csv'), "rate9.intercept,1\n");
    write_text(fullfile(base, 'outside.json'), '{"parameters": {"sigma2": -1}}');
    write_text(fullfile(base, 'count.json'), '{"path": [[0, 1]]}');
    write_text(fullfile(base, 'word.csv'), "SIG[1],abc\n");
    empty = fullfile(base, 'empty');
    mkdir(empty);
    bad = {
      struct('init', 'prior'), 'mrbridge:options:init', ...
          'options field ''init'' ''prior'' is not drawn by the plug-in: start from ''input''';
      struct('init', 3), 'mrbridge:options:init', 'options field ''init'' needs a character row, got double';
      struct('init', ''), 'mrbridge:options:init', 'options field ''init'' needs ''input'' or a file of starting values';
      struct('init', fullfile(base, 'absent.json')), 'mrbridge:options:init', ...
          ['options field ''init'' ''' fullfile(base, 'absent.json') ''': cannot read it: No such file or directory'];
      struct('init', fullfile(base, 'unknown.csv')), 'mrbridge:options:init', ...
          ['''' fullfile(base, 'unknown.csv') ''': unknown parameter ''rate9.intercept'''];
      struct('init', fullfile(base, 'outside.json')), 'mrbridge:options:init', ...
          'sigma2 is -1, outside the constraint set: it must be at least 0';
      struct('init', fullfile(base, 'count.json')), 'mrbridge:options:init', '"path" has 1 subject(s); the input has 3';
      struct('init', fullfile(base, 'word.csv')), 'mrbridge:options:init', ...
          'line 1: the value of ''SIG[1]'' is not a number (''abc'')';
      struct('init', fullfile(base, 'unknown.csv'), 'dir', fullfile(base, 'made')), 'mrbridge:options:init', ...
          'unknown parameter';
    };
    expect_options_refused(scalars, data, bad, empty);
    assert(! exist(fullfile(base, 'made'), 'dir'), 'a refused start made its directory');

    % A start drawn by the runner from the prior, and a partial CSV file.
    drawn = fullfile(base, 'drawn');
    [status, out] = system(sprintf('%s run %s --init prior --seed 11 --dir %s', shell_quote(runner), ...
                                   shell_quote(input), shell_quote(drawn)));
    assert(status == 0, 'the runner exited with %d:\n%s', status, out);
    partial = fullfile(base, 'partial.csv');
    write_text(partial, "name,value\nSIG[1],0.3\nmu[2],0.1\n");
    starts = {fullfile(drawn, 'init.json'), partial};
    for k = 1:numel(starts)
      init = starts{k};
      plugin_dir = fullfile(base, sprintf('plugin-%d', k));
      runner_dir = fullfile(base, sprintf('runner-%d', k));
      rand('state', 5150 + k);
      N = randi(100000);
      clear mrbridge; rand('state', 5150 + k);
      console = evalc('mrbridge(scalars, data, struct(''dir'', plugin_dir, ''init'', init))');
      cmd = sprintf('%s run %s --seed %d --dir %s --sampler standard --init %s', shell_quote(runner), ...
                    shell_quote(input), N, shell_quote(runner_dir), shell_quote(init));
      [status, runner_console] = system(cmd);
      assert(status == 0, 'start %d: the runner exited with %d:\n%s', k, status, runner_console);
      assert(strcmp(console, runner_console), 'start %d: the console streams differ', k);
      fp = list_files(plugin_dir);  fr = list_files(runner_dir);
      assert(isequal(fp, fr), 'start %d: different files:\nplug-in: %s\nrunner:  %s', k, strjoin(fp, ' '), strjoin(fr, ' '));
      assert(any(strcmp(fp, 'init.json')) && any(strcmp(fp, 'Epara1.txt')), 'start %d: no init.json or draws', k);
      for j = 1:numel(fp)
        if strcmp(fp{j}, 'run.json')
          continue;  % the records name their host and hold times
        end
        assert(isequal(read_bytes(fullfile(plugin_dir, fp{j})), read_bytes(fullfile(runner_dir, fr{j}))), ...
               'start %d: file %s differs', k, fp{j});
      end
      rec = jsondecode(fileread(fullfile(plugin_dir, 'run.json')));
      by_runner = jsondecode(fileread(fullfile(runner_dir, 'run.json')));
      assert(strcmp(rec.options.init, by_runner.options.init) && strcmp(rec.options.init, canonicalize_file_name(init)), ...
             'start %d: recorded init %s, the runner''s %s', k, rec.options.init, by_runner.options.init);
    end
    % The start is the file's: a value it names is the one the run starts from.
    j = jsondecode(fileread(fullfile(base, 'plugin-2', 'init.json')));
    assert(j.parameters.('SIG_1_') == 0.3, 'SIG[1] starts at %g', j.parameters.('SIG_1_'));

    % 'input' is the cells' own start: no init.json, the files of a call without the field.
    clear mrbridge; rand('state', 77);
    evalc('mrbridge(scalars, data, struct(''dir'', fullfile(base, ''input-start''), ''init'', ''input''))');
    clear mrbridge; rand('state', 77);
    evalc('mrbridge(scalars, data, struct(''dir'', fullfile(base, ''no-field'')))');
    fi = list_files(fullfile(base, 'input-start'));
    assert(! any(strcmp(fi, 'init.json')), 'init ''input'' wrote init.json');
    assert(isequal(fi, list_files(fullfile(base, 'no-field'))), 'init ''input'' wrote other files');
    for j = 1:numel(fi)
      if ! strcmp(fi{j}, 'run.json')
        assert(isequal(read_bytes(fullfile(base, 'input-start', fi{j})), read_bytes(fullfile(base, 'no-field', fi{j}))), ...
               'init ''input'': %s differs', fi{j});
      end
    end
  unwind_protect_cleanup
    cd(here);
    confirm_recursive_rmdir(false, 'local');
    rmdir(base, 's');
  end_unwind_protect
end

function write_text(path, text)
  f = fopen(path, 'w');
  fprintf(f, '%s', text);
  fclose(f);
end
