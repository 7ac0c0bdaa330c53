% The options fields chains, seed and overwrite, and the struct a call returns: K chains of one
% input in one call match `mrbridge run --chains K` chain for chain, byte for byte; the returned
% summary is `mrbridge summary`'s table; a directory that holds another run is refused unless
% overwrite is set; bad values are refused by name. Octave stays alive after every error.
function test_chains()
  runner = getenv('MRBRIDGE_RUNNER');
  assert(~isempty(runner) && exist(runner, 'file') == 2, 'MRBRIDGE_RUNNER is not set to the runner');
  [scalars, data] = example_cells();
  scalars{1} = 40;  % iterations per resolution: enough draws for every diagnostic
  scalars{2} = 10;  % burn-in
  base = make_test_dir('chains');
  here = pwd();
  unwind_protect
    input = fullfile(base, 'input.mat');
    save('-v6', input, 'scalars', 'data');
    seed = 4242;

    % Three chains in one call and the same three from the runner.
    plug = fullfile(base, 'plug');
    S = mrbridge(scalars, data, struct('chains', 3, 'seed', seed, 'dir', plug, 'input', input, 'console', 'none'));
    run_dir = fullfile(base, 'run');
    [st, out] = system(sprintf('%s run %s --chains 3 --jobs 3 --seed %d --sampler standard --init input --dir %s 2>&1', ...
                               shell_quote(runner), shell_quote(input), seed, shell_quote(run_dir)));
    assert(st == 0, 'run --chains exited with %d:\n%s', st, out);
    assert(numel(S.chains) == 3, 'the struct has %d chains', numel(S.chains));
    for k = 1:3
      c = S.chains(k);
      assert(c.index == k && strcmp(c.status, 'ok'), 'chain %d: %s %s', k, c.status, c.message);
      assert(strcmp(c.dir, fullfile(plug, sprintf('chain-%d', k))), 'chain %d dir %s', k, c.dir);
      a = list_files(c.dir);
      b = list_files(fullfile(run_dir, sprintf('chain-%d', k)));
      % The records hold times and hosts; the runner's chains also keep their processes' streams.
      a = a(~strcmp(a, 'run.json'));
      b = b(~ismember(b, {'run.json', 'stdout.log', 'stderr.log'}));
      assert(numel(a) > 5 && isequal(a, b), 'chain %d files differ:\nplug-in: %s\nrunner:  %s', k, strjoin(a, ' '), strjoin(b, ' '));
      assert(any(strcmp(a, 'console.log')), 'chain %d has no console.log', k);
      for f = 1:numel(a)
        assert(isequal(read_bytes(fullfile(c.dir, a{f})), read_bytes(fullfile(run_dir, sprintf('chain-%d', k), a{f}))), ...
               'chain %d: %s differs from the runner''s', k, a{f});
      end
    end
    % The seeds are the runner's: its chains.json gives them.
    rec = fileread(fullfile(run_dir, 'chains.json'));
    for k = 1:3
      want = sprintf('{"index": %d, "dir": "chain-%d", "seed": %d,', k, k, S.chains(k).seed);
      assert(~isempty(strfind(rec, want)), 'chain %d seed %d not the runner''s', k, S.chains(k).seed);
    end
    assert(S.seed == seed && ~S.seed_drawn && S.chains(1).seed == seed, 'the base seed was not reported');
    assert(S.chains(2).seed ~= S.chains(1).seed && S.chains(3).seed ~= S.chains(2).seed, 'the chains share a seed');

    % The summary is `mrbridge summary DIR`'s: the text as printed, and summary.csv value by value.
    [st, printed] = system(sprintf('%s summary %s 2>/dev/null', shell_quote(runner), shell_quote(plug)));
    assert(st == 0, 'summary exited with %d', st);
    assert(strcmp(S.text, printed), 'the struct''s text differs from mrbridge summary:\n%s\n---\n%s', S.text, printed);
    check_against_csv(S.summary, fullfile(plug, 'summary.csv'));
    assert(S.summary.resolution == 2 && S.summary.chains == 3 && S.summary.draws_per_chain > 10, 'the table''s shape');
    % Loadings by item and prior-only rows: the input is known through the options field input.
    assert(any(strcmp(S.summary.parameter, 'lambda[2]')), 'the loadings are not named by item');

    % The verdict judges the rows of the table by its thresholds (R-hat < 1.01, bulk ESS >= 400).
    T = S.summary;
    judged = ~strcmp(T.status, 'fixed') & ~T.prior_only;
    fails = judged & ~(T.rhat < 1.01 & T.ess_bulk >= 400);
    V = S.verdict;
    assert(V.judged == nnz(judged) && V.prior_only == nnz(T.prior_only), 'the verdict''s counts');
    assert(isequal(sort(V.failing), sort(T.parameter(fails))), 'the verdict''s failing rows');
    assert(V.converged == ~any(fails), 'the verdict''s converged');
    assert(V.worst_rhat == max(T.rhat(judged & isfinite(T.rhat))), 'the worst R-hat');
    assert(V.least_ess == min(T.ess_bulk(judged & isfinite(T.ess_bulk))), 'the least ESS');
    assert(strncmp(V.lines{1}, 'Verdict: ', 9), 'the verdict''s text: %s', V.lines{1});

    % The change with the grid between the two resolutions, as the printed table shows it.
    G = S.grid_change;
    assert(G.resolution_prev == 1 && G.resolution_last == 2 && numel(G.quantity) > 5, 'the grid-change table');
    moving = ~G.constant;
    assert(max(abs(G.dmean(moving) - (G.mean_last(moving) - G.mean_prev(moving)))) < 1e-12, 'd mean is not the change');
    for q = 1:numel(G.quantity)
      assert(~isempty(strfind(printed, G.quantity{q})), 'quantity %s not in the printed table', G.quantity{q});
    end

    % A second call into the chains' directory is refused, and so is one into a used chain directory.
    expect_error(@() mrbridge(scalars, data, struct('chains', 3, 'dir', plug)), 'mrbridge:options:dir', ...
                 ['^options field ''dir'' ''' regexptranslate('escape', plug) ''' already holds a chains run'], 'regexp');
    used = fullfile(base, 'used');
    mkdir(fullfile(used, 'chain-2'));
    copyfile(fullfile(plug, 'chain-2', 'Epara0.txt'), fullfile(used, 'chain-2'));
    expect_error(@() mrbridge(scalars, data, struct('chains', 3, 'dir', used)), 'mrbridge:options:dir', ...
                 ['^options field ''dir'' ''' regexptranslate('escape', fullfile(used, 'chain-2')) ''' already holds a run''s output \(.*Epara0.txt\)'], 'regexp');
    assert(isequal(list_files(used), {'chain-2/Epara0.txt'}), 'a refused call changed the directory: %s', strjoin(list_files(used), ' '));

    % overwrite: the same call again replaces the run, file for file (nothing appended).
    before = list_files(plug);
    S2 = mrbridge(scalars, data, struct('chains', 3, 'seed', seed, 'dir', plug, 'input', input, 'console', 'none', 'overwrite', true));
    assert(isequal(list_files(plug), before), 'overwrite left other files');
    for f = 1:numel(before)
      if ~isempty(regexp(before{f}, '^chain-\d/', 'once')) && isempty(regexp(before{f}, 'run\.json$', 'once'))
        assert(isequal(read_bytes(fullfile(plug, before{f})), read_bytes(fullfile(run_dir, before{f}))), ...
               'after overwrite %s is not the run''s', before{f});
      end
    end
    assert(isequal(S2.summary.mean, S.summary.mean), 'the overwritten run differs');

    % One analysis with a seed and an output: the runner's run with that seed, and its summary.
    one = fullfile(base, 'one');
    console = evalc('S1 = mrbridge(scalars, data, struct(''seed'', 77, ''dir'', one));');
    assert(strncmp(console, sprintf('seed initialized %d.\n', -77), 14), 'not seeded by the field: %s', console(1:min(end, 60)));
    rone = fullfile(base, 'rone');
    [st, rc] = system(sprintf('%s run %s --seed 77 --sampler standard --dir %s', shell_quote(runner), shell_quote(input), shell_quote(rone)));
    assert(st == 0 && strcmp(rc, console), 'the seeded call''s console is not the runner''s');
    a = list_files(one);  a = a(~strcmp(a, 'run.json'));
    assert(isequal(a, list_files(rone)(~strcmp(list_files(rone), 'run.json'))), 'the seeded call''s files');
    for f = 1:numel(a)
      assert(isequal(read_bytes(fullfile(one, a{f})), read_bytes(fullfile(rone, a{f}))), '%s differs', a{f});
    end
    [st, printed] = system(sprintf('%s summary %s 2>/dev/null', shell_quote(runner), shell_quote(one)));
    assert(st == 0 && strcmp(S1.text, printed), 'the single run''s summary differs');
    assert(S1.seed == 77 && numel(S1.chains) == 1 && S1.chains(1).seed == 77, 'the single run''s seed');
    % Its directory is now used: refused by message, then replaced with overwrite.
    expect_error(@() mrbridge(scalars, data, struct('dir', one)), 'mrbridge:options:dir', ...
                 ['^options field ''dir'' ''' regexptranslate('escape', one) ''' already holds a run''s output \(.*\); set the options field overwrite to true'], 'regexp');
    evalc('mrbridge(scalars, data, struct(''seed'', 77, ''dir'', one, ''overwrite'', true))');
    for f = 1:numel(a)
      assert(isequal(read_bytes(fullfile(one, a{f})), read_bytes(fullfile(rone, a{f}))), 'after overwrite %s differs', a{f});
    end

    % Without seed the base seed is drawn by the host, as the two-argument call draws its own.
    rand('state', 99); N = randi(100000); rand('state', 99);
    S3 = mrbridge(scalars, data, struct('chains', 2, 'dir', fullfile(base, 'drawn'), 'console', 'none'));
    assert(S3.seed == N && S3.seed_drawn && S3.chains(1).seed == N, 'the drawn base seed %d is not randi''s %d', S3.seed, N);

    % Bad values, refused by name before anything is written.
    bad_dir = fullfile(base, 'bad');
    mkdir(bad_dir);
    bad = {
      struct('chains', 0),           'mrbridge:options:chains',    'needs a whole number from 1 to 10000, got 0';
      struct('chains', 2.5),         'mrbridge:options:chains',    'got 2.5';
      struct('chains', 10001),       'mrbridge:options:chains',    'got 10001';
      struct('chains', 'three'),     'mrbridge:options:chains',    'got char';
      struct('chains', [2 3]),       'mrbridge:options:chains',    'got double';
      struct('chains', NaN),         'mrbridge:options:chains',    'got NaN';
      struct('seed', 0),             'mrbridge:options:seed',      'needs a whole number from 1 to 100000, got 0';
      struct('seed', 100001),        'mrbridge:options:seed',      'got 100001';
      struct('seed', -3),            'mrbridge:options:seed',      'got -3';
      struct('seed', 'x'),           'mrbridge:options:seed',      'got char';
      struct('overwrite', 2),        'mrbridge:options:overwrite', 'needs true or false';
      struct('overwrite', 'yes'),    'mrbridge:options:overwrite', 'needs true or false';
      struct('chain', 2),            'mrbridge:options:unknown',   'chains, seed and overwrite';
    };
    expect_options_refused(scalars, data, bad, bad_dir);
    % More than one output is refused; the session goes on.
    expect_error(@() two_outputs(scalars, data, bad_dir), 'mrbridge:output:tooMany', ...
                 'mrbridge returns at most one output, the struct of the run''s summary; got 2 outputs');
    assert(isempty(list_files(bad_dir)), 'a refused call wrote files');
  unwind_protect_cleanup
    cd(here);
    confirm_recursive_rmdir(false, 'local');
    rmdir(base, 's');
  end_unwind_protect
end

function two_outputs(scalars, data, d)
  [a, b] = mrbridge(scalars, data, struct('dir', d)); %#ok<ASGLU>
end

% Every row of the struct's table against summary.csv, written by `mrbridge summary` with ten
% significant digits.
function check_against_csv(T, csv)
  lines = strsplit(strtrim(fileread(csv)), "\n");
  head = strsplit(lines{1}, ',');
  assert(numel(lines) - 1 == numel(T.parameter), 'summary.csv has %d rows, the struct %d', numel(lines) - 1, numel(T.parameter));
  numbers = {'mean', 'sd', 'q05', 'q50', 'q95', 'mcse_mean', 'ess_bulk', 'ess_tail', 'rhat', 'rhat_bulk', 'rhat_tail', 'ess_bulk_per_second'};
  for i = 1:numel(T.parameter)
    cells = strsplit(lines{i + 1}, ',', 'CollapseDelimiters', false);
    assert(str2double(cells{1}) == T.resolution, 'row %d resolution', i);
    assert(strcmp(cells{2}, T.parameter{i}), 'row %d: %s, the struct %s', i, cells{2}, T.parameter{i});
    status = strjoin(cells(find(strcmp(head, 'status')):end), ',');
    if ~isempty(status) && status(1) == '"'
      status = strrep(status(2:end - 1), '""', '"');  % a quoted CSV field
    end
    assert(strcmp(status, T.status{i}), 'row %d status: %s, the struct %s', i, status, T.status{i});
    for c = 1:numel(numbers)
      want = str2double(cells{strcmp(head, numbers{c})});
      got = T.(numbers{c})(i);
      if isnan(want)
        assert(isnan(got), 'row %d %s: %g, the CSV is empty', i, numbers{c}, got);
      else
        assert(abs(got - want) <= 1e-9 * max(1, abs(want)), 'row %d %s: %.12g, the CSV %.12g', i, numbers{c}, got, want);
      end
    end
  end
end
