% mrbridge_results(dir, 'csv', true) writes the same draws-<k>.csv as 'mrbridge export', and
% 'loadpat' names the loadings by their items as mu and SIG are named.
runner = getenv('MRBRIDGE_RUNNER');
work = make_test_dir('results-csv');
here = pwd();
unwind_protect
  [s, d] = example_cells();
  cd(work);
  evalc('mrbridge(s, d)');
  cd(here);
  R = mrbridge_results(work, 'csv', true);
  assert(R.nres == 2);
  for k = 1:2
    e = R.resolution(k);
    assert(strcmp(e.csv, fullfile(work, sprintf('draws-%d.csv', k))));
    assert(strcmp(e.names{1}, 'rate1.intercept') && strcmp(e.names{43}, 'sigma2'));
    assert(strcmp(e.names{44}, 'mu[1]') && strcmp(e.names{end}, sprintf('SIG[%d]', size(e.SIG, 2))));
    assert(isequal(size(e.draws), [size(e.para_draws, 1), numel(e.names)]));
  end
  ours = {read_bytes(fullfile(work, 'draws-1.csv')), read_bytes(fullfile(work, 'draws-2.csv'))};
  assert(~isempty(strfind(char(ours{1}), ',lambda.free[1],')), 'without loadpat the loadings are named by column');
  if isempty(runner)
    error('test:runner', 'MRBRIDGE_RUNNER is not set');
  end
  [status, out] = system([shell_quote(runner) ' export ' shell_quote(work)]);
  assert(status == 0, out);
  theirs = {read_bytes(fullfile(work, 'draws-1.csv')), read_bytes(fullfile(work, 'draws-2.csv'))};
  assert(isequal(ours, theirs), 'mrbridge_results and mrbridge export write the same CSV');

  % With the loading pattern: lambda[m] for item m.
  pat = d{11};
  R = mrbridge_results(work, 'loadpat', pat);
  free = find(pat == 1);
  assert(strcmp(R.resolution(1).names{44 + size(R.resolution(1).mu, 2)}, sprintf('lambda[%d]', free(1))));
  assert(isempty(R.resolution(1).csv));
  expect_error(@() mrbridge_results(work, 'format', 'csv'), 'mrbridge:results:options', ...
               'unknown option "format"; the options are: csv, loadpat, names');
unwind_protect_cleanup
  cd(here);
  confirm_recursive_rmdir(false);
  rmdir(work, 's');
end_unwind_protect
