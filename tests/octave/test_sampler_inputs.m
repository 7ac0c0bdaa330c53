% The efficient sampler needs one latent state component. With d = 2 the plug-in (options field
% sampler = 'efficient') and the runner (--sampler efficient) refuse the same input the same way,
% by the identifier mrbridge:input:samplerDimension naming d, after the input checks and before
% anything is written; the same cells run with the standard sampler. A burn-in whose kept rows
% would pass the workspace limit is refused the same way (mrbridge:input:tooLarge), Octave alive.
function test_sampler_inputs()
  [scalars, data] = example_cells();
  % d = 2: first values and eta repeated per component, loadings, their pattern and priors with
  % a second column of zeros.
  d = 2;
  scalars{4} = d;
  for c = [1 21]
    data{c} = kron(data{c}, ones(d, 1));
  end
  for c = [10 11 18 19]
    data{c} = [data{c}, zeros(rows(data{c}), d - 1)];
  end
  base = make_test_dir('sampler-inputs');
  here = pwd();
  unwind_protect
    out = fullfile(base, 'plugin');
    mkdir(out);
    cd(out);
    expect_error(@() mrbridge(scalars, data, struct('sampler', 'efficient', 'console', 'none')), ...
                 'mrbridge:input:samplerDimension', ...
                 'the efficient sampler needs one latent state component: the scalar d must be 1, got 2');
    cd(here);
    assert(isempty(list_files(out)), 'the refused call wrote %s', strjoin(list_files(out), ' '));

    runner = getenv('MRBRIDGE_RUNNER');
    input = fullfile(base, 'input.mat');
    save('-v6', input, 'scalars', 'data');
    rdir = fullfile(base, 'runner');
    [status, text] = system(sprintf('%s run %s --sampler efficient --dir %s 2>&1', shell_quote(runner), ...
                                    shell_quote(input), shell_quote(rdir)));
    assert(status == 3, 'the runner exited with %d:\n%s', status, text);
    assert(! isempty(strfind(text, 'mrbridge:input:samplerDimension')), text);
    assert(! isempty(strfind(text, 'd must be 1, got 2')), text);
    assert(! exist(rdir, 'dir') || isempty(list_files(rdir)), 'the refused run wrote files');

    % A burn-in of 6e7 iterations: its kept rows (6e7 x 43 doubles) pass the 16 GiB limit.
    [s1, d1] = example_cells();
    s1{1} = 60000001;
    s1{2} = 60000000;
    big = fullfile(base, 'bigburn');
    mkdir(big);
    cd(big);
    expect_error(@() mrbridge(s1, d1, struct('sampler', 'efficient', 'console', 'none')), ...
                 'mrbridge:input:tooLarge', ...
                 ['the run is too large for the efficient sampler: its adaptation keeps every burn-in ' ...
                  'iteration''s para, nburn = 60000000 rows of npara = 43 values, about 19683 MiB, more ' ...
                  'than the limit of 16384 MiB']);
    cd(here);
    assert(isempty(list_files(big)), 'the refused call wrote %s', strjoin(list_files(big), ' '));

    % The standard sampler takes the same cells.
    std_dir = fullfile(base, 'standard');
    mkdir(std_dir);
    cd(std_dir);
    evalc('mrbridge(scalars, data)');
    cd(here);
    assert(any(strcmp(list_files(std_dir), 'Epara0.txt')), 'the standard run wrote no Epara0.txt');
  unwind_protect_cleanup
    cd(here);
    confirm_recursive_rmdir(false, 'local');
    rmdir(base, 's');
  end_unwind_protect
end
