% The plug-in's options for full-precision output: path_store 'binary' and draws_csv true give
% the files the runner gives with --path-store binary --draws-csv (same seed), bad values are
% refused by field, and mrbridge_results reads the stored paths and the full-precision draws.
function test_options_precise()
  [scalars, data] = example_cells();
  base = make_test_dir('options-precise');
  here = pwd();
  unwind_protect
    bad = {
      struct('path_store', 'zip'),   'mrbridge:options:path_store',  'path_store';
      struct('path_store', 3),       'mrbridge:options:path_store',  'path_store';
      struct('draws_csv', 'yes'),    'mrbridge:options:draws_csv',   'draws_csv';
      struct('vector_pass', 2),      'mrbridge:options:vector_pass', 'vector_pass';
    };
    expect_options_refused(scalars, data, bad, base);

    % The plug-in and the runner with the same options and seed write the same bytes.
    runner = getenv('MRBRIDGE_RUNNER');
    plugin_dir = fullfile(base, 'plugin');  runner_dir = fullfile(base, 'runner');
    input = fullfile(base, 'input.mat');
    save('-v6', input, 'scalars', 'data');
    rand('state', 99);
    N = randi(100000);
    clear mrbridge; rand('state', 99);
    evalc('mrbridge(scalars, data, struct(''dir'', plugin_dir, ''path_store'', ''binary'', ''draws_csv'', true))');
    cmd = sprintf('%s run %s --seed %d --dir %s --sampler standard --path-store binary --draws-csv > /dev/null', ...
                  shell_quote(runner), shell_quote(input), N, shell_quote(runner_dir));
    assert(system(cmd) == 0, 'the runner failed');
    fp = list_files(plugin_dir);  fr = list_files(runner_dir);
    assert(isequal(fp, fr), 'the plug-in and the runner wrote different file sets');
    assert(any(strcmp(fp, 'EY/EY_0.bin')) && any(strcmp(fp, 'draws-1.csv')), 'no binary store or draws file');
    assert(! any(strncmp(fp, 'EY/EY_0_', 8)), 'text store files were written too');
    assert(any(strcmp(fp, 'run.json')), 'no run record');
    for k = 1:numel(fp)
      if strcmp(fp{k}, 'run.json')
        continue;  % the records name their host and hold times
      end
      assert(isequal(read_bytes(fullfile(plugin_dir, fp{k})), read_bytes(fullfile(runner_dir, fr{k}))), 'file %s differs', fp{k});
    end

    % mrbridge_results: the paths from the store, the draws at full precision.
    R = mrbridge_results(plugin_dir);
    e = R.resolution(1);
    assert(strcmp(e.path_store, 'binary'), 'path_store is %s', e.path_store);
    assert(e.full_precision, 'the draws file was not used');
    assert(size(e.paths, 1) == size(e.para_draws, 1), 'one stored path per stored draw');
    assert(size(e.paths, 2) == sum(e.path_points), 'values per path');
    text = mrbridge_results(plugin_dir);  % the text values round the full ones
    ep = read_text_table(fullfile(plugin_dir, 'Epara0.txt'));
    assert(max(abs(e.para_draws(:) - ep(:))) <= 0.51e-5, 'the full-precision draws do not round to Epara0.txt');
    assert(any(e.para_draws(:) ~= ep(:)), 'the draws have no more digits than Epara0.txt');
    assert(isequal(text.resolution(1).draws, e.draws), 'reading twice gives other values');
  unwind_protect_cleanup
    cd(here);
    confirm_recursive_rmdir(false, 'local');
    rmdir(base, 's');
  end_unwind_protect
end

function t = read_text_table(path)
  t = load(path);
end
