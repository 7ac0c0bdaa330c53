% The plug-in's run record: a call with two arguments writes no run.json and its files stay as
% they were; a call with options writes the same files plus run.json, which names the host, the
% ending, the seed, the resolutions done and the input (the .mat file given as options.input
% with its SHA-256, and the digest of the cells, the same as the runner's for the same file).
function test_run_record()
  runner = getenv('MRBRIDGE_RUNNER');
  assert(~isempty(runner), 'MRBRIDGE_RUNNER is not set');
  [scalars, data] = example_cells();
  base = make_test_dir('record');
  here = pwd();
  unwind_protect
    input = fullfile(base, 'input.mat');
    save('-v6', input, 'scalars', 'data');

    plain = fullfile(base, 'plain');
    mkdir(plain); mkdir(fullfile(plain, 'EY'));
    cd(plain);
    clear mrbridge; rand('state', 7);
    evalc('mrbridge(scalars, data)');
    cd(here);
    p = list_files(plain);
    assert(! any(strcmp(p, 'run.json')), 'a call with two arguments wrote run.json');

    cases = {struct('dir', fullfile(base, 'named'), 'input', input), true;
             struct('dir', fullfile(base, 'cells')), false};
    [status, out] = system(sprintf('%s run %s --seed 5 --dir %s', shell_quote(runner), shell_quote(input), ...
                                   shell_quote(fullfile(base, 'runner'))));
    assert(status == 0, 'the runner exited with %d:\n%s', status, out);
    by_runner = jsondecode(fileread(fullfile(base, 'runner', 'run.json')));
    for k = 1:rows(cases)
      o = cases{k, 1};
      clear mrbridge; rand('state', 7);
      evalc('mrbridge(scalars, data, o)');
      f = list_files(o.dir);
      assert(isequal(f(! strcmp(f, 'run.json')), p), 'case %d: other files than the plain call''s', k);
      for j = 1:numel(p)
        assert(isequal(read_bytes(fullfile(o.dir, p{j})), read_bytes(fullfile(plain, p{j}))), ...
               'case %d: %s differs from the plain call''s', k, p{j});
      end
      rec = jsondecode(fileread(fullfile(o.dir, 'run.json')));
      assert(strcmp(rec.format, 'mrbridge-run-record') && strcmp(rec.host, 'octave'), 'case %d: host %s', k, rec.host);
      assert(strcmp(rec.status, 'finished') && rec.exit_status == 0, 'case %d: status %s', k, rec.status);
      assert(rec.seed >= 1 && rec.seed <= 100000, 'case %d: seed', k);
      assert(numel(rec.resolutions) == 2 && all([rec.resolutions.iterations_done] == 3), 'case %d: resolutions', k);
      assert(strcmp(rec.input.cells_sha256, by_runner.input.cells_sha256), 'case %d: cells digest %s, the runner''s %s', ...
             k, rec.input.cells_sha256, by_runner.input.cells_sha256);
      if cases{k, 2}
        assert(strcmp(rec.input.path, canonicalize_file_name(input)), 'case %d: input path %s', k, rec.input.path);
        assert(strcmp(rec.input.sha256, by_runner.input.sha256), 'case %d: input digest', k);
      else
        assert(isempty(rec.input.path) && isempty(rec.input.sha256), 'case %d: an input file without options.input', k);
      end
    end
    % The same cells through another file format give the same digest (and another file
    % digest); other values give another.
    input7 = fullfile(base, 'input7.mat');
    save('-v7', input7, 'scalars', 'data');
    [status, out] = system(sprintf('%s run %s --seed 5 --dir %s', shell_quote(runner), shell_quote(input7), ...
                                   shell_quote(fullfile(base, 'runner7'))));
    assert(status == 0, 'the runner exited with %d:\n%s', status, out);
    by_runner7 = jsondecode(fileread(fullfile(base, 'runner7', 'run.json')));
    assert(strcmp(by_runner7.input.cells_sha256, by_runner.input.cells_sha256), 'v7 and v6 files: other cell digests');
    assert(! strcmp(by_runner7.input.sha256, by_runner.input.sha256), 'v7 and v6 files: the same file digest');
    other = data;
    other{1} = other{1} + 0.25;
    clear mrbridge;
    evalc('mrbridge(scalars, other, struct(''dir'', fullfile(base, ''other'')))');
    rec = jsondecode(fileread(fullfile(base, 'other', 'run.json')));
    assert(! strcmp(rec.input.cells_sha256, by_runner.input.cells_sha256), 'other values gave the same digest');
  unwind_protect_cleanup
    cd(here);
    confirm_recursive_rmdir(false, 'local');
    rmdir(base, 's');
  end_unwind_protect
end
