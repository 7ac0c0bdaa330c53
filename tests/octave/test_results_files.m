% mrbridge_results reads a run directory's files into named draws, tables and logs.
1;  % a script that defines a helper first

function write_rows(path, fmt, M)
  fid = fopen(path, 'w');
  for i = 1:size(M, 1)
    fprintf(fid, fmt, M(i, :));
    fprintf(fid, '\n');
  end
  fclose(fid);
end

work = make_test_dir('results');
unwind_protect
  P0 = reshape((1:2 * 43) / 7 - 3, 43, 2)';    % 2 stored draws of 43 parameters
  P1 = reshape((1:3 * 44) / 9 - 1, 44, 3)';    % 3 draws of 44 parameters at resolution 1
  write_rows(fullfile(work, 'Epara0.txt'), '%8.5f ', P0);
  write_rows(fullfile(work, 'Epara1.txt'), '%8.5f ', P1);
  L0 = [0.812 1.204; 0.799 1.25];
  write_rows(fullfile(work, 'ELamb0.txt'), '%8.3f ', L0);
  write_rows(fullfile(work, 'Emu0.txt'), '%8.3f ', [0 0.1 -0.1; 0 0.2 -0.3]);
  write_rows(fullfile(work, 'ESIG0.txt'), '%8.3f ', [0.3 0.31 0.29; 0.28 0.3 0.33]);
  write_rows(fullfile(work, 'ACCP0.txt'), '%d ', zeros(1, 43));
  write_rows(fullfile(work, 'ACCy0.txt'), '%d ', [0; 3; 1; 0]);
  fid = fopen(fullfile(work, 'ACC_CR.txt'), 'w');
  fprintf(fid, 'NR=%d, ACC=%d\n', [0 0; 1 2]');
  fclose(fid);
  fid = fopen(fullfile(work, 'ACC_bet_mh.txt'), 'w');
  fprintf(fid, 'NR=%d, ACC=%d, %d, %d, %d, %d, %d, %d\n', [0 1 2 3 4 5 6 7; 1 10 20 30 40 50 60 70]');
  fclose(fid);
  fid = fopen(fullfile(work, 'tmpp.txt'), 'w');
  fprintf(fid, '%f,%f, %f,%f, %f,%f, %f, %f, %f, %f\n', -1.5, -2.25, 0.5, -1.75, -2, 0.25, 0.75, 0.25, -0.25, 0.25);
  % As the C library prints non-finite values.
  fprintf(fid, '-inf,-3.000000, 1.000000,-4.000000, -5.000000,2.000000, -nan, -inf, 2.000000, -1.000000\n');
  fclose(fid);

  R = mrbridge_results(work);
  tol = 5e-6;
  assert(R.nres == 2, 'found %d resolutions', R.nres);
  assert(strcmp(R.dir, work));
  r0 = R.resolution(1);
  r1 = R.resolution(2);
  assert(r0.r == 0 && r1.r == 1);
  assert(isequal(size(r0.para_draws), [2 43]) && max(abs(r0.para_draws(:) - P0(:))) <= tol, 'Epara0 read wrongly');
  assert(isequal(size(r1.para_draws), [3 44]) && max(abs(r1.para_draws(:) - P1(:))) <= tol, 'Epara1 read wrongly');
  % Names as in the model's table (1-based columns).
  checks = {'rate1.intercept', 1; 'rate1.x0', 2; 'rate1.x2', 3; 'rate1.x6', 7; 'target1.intercept', 8; ...
            'target1.x0', 9; 'exponent1.intercept', 15; 'exponent1.x6', 21; 'rate2.intercept', 22; ...
            'rate2.x1', 23; 'rate2.x2', 24; 'target2.intercept', 29; 'target2.x1', 30; 'target2.x6', 35; ...
            'exponent2.intercept', 36; 'exponent2.x1', 37; 'exponent2.x6', 42};
  for k = 1:size(checks, 1)
    parts = strsplit(checks{k, 1}, '.');
    got = r1.para.(parts{1}).(parts{2});
    assert(isequal(got, r1.para_draws(:, checks{k, 2})), '%s is not column %d', checks{k, 1}, checks{k, 2});
  end
  assert(isequal(r1.para.sigma2, r1.para_draws(:, 43)), 'sigma2 is not column 43');
  assert(isequal(r1.para.extra.p43, r1.para_draws(:, 44)), 'the 44th element is not extra.p43');
  assert(isempty(fieldnames(r0.para.extra)), 'resolution 0 has no extra parameters');
  assert(~isfield(r0.para.rate1, 'x1') && ~isfield(r0.para.rate2, 'x0'), 'each component names its own covariate');

  assert(max(abs(r0.Lamb(:) - L0(:))) <= 5e-4 && isequal(size(r0.Lamb), [2 2]), 'ELamb0 read wrongly');
  assert(isequal(r0.mu, [0 0.1 -0.1; 0 0.2 -0.3]) && isequal(size(r0.SIG), [2 3]), 'Emu0/ESIG0 read wrongly');
  assert(isequal(r0.accpara, zeros(1, 43)), 'ACCP0 read wrongly');
  assert(isequal(r0.accy, [0; 3; 1; 0]), 'ACCy0 read wrongly');
  assert(isempty(r1.Lamb) && isempty(r1.mu) && isempty(r1.SIG) && isempty(r1.accy), 'missing files must give []');

  assert(isequal(R.acc_cr.resolution, [0; 1]) && isequal(R.acc_cr.accepted, [0; 2]), 'ACC_CR read wrongly');
  assert(isequal(R.acc_rw.resolution, [0; 1]) && isequal(R.acc_rw.accepted, [1:7; 10:10:70]), 'ACC_bet_mh read wrongly');

  c = R.cross;
  assert(isequal(size(c.table), [2 10]), 'tmpp has %d x %d values', size(c.table, 1), size(c.table, 2));
  assert(isequal(c.Lcur_prop, [-1.5; -Inf]) && isequal(c.Lprev_cur, [-2.25; -3]) && isequal(c.Qcur, [0.5; 1]));
  assert(isequal(c.Lcur_cur, [-1.75; -4]) && isequal(c.Lprev_prop, [-2; -5]) && isequal(c.Qprop, [0.25; 2]));
  assert(c.log_ratio(1) == 0.75 && isnan(c.log_ratio(2)), 'log ratio read wrongly');
  assert(isequal(c.dL_cur, [0.25; -Inf]) && isequal(c.dL_prev, [-0.25; 2]) && isequal(c.dQ, [0.25; -1]));

  % An empty directory: no resolution, empty logs.
  empty = fullfile(work, 'empty');
  mkdir(empty);
  E = mrbridge_results(empty);
  assert(E.nres == 0 && isempty(E.resolution) && isempty(E.acc_cr.resolution) && isequal(size(E.cross.table), [0 10]));
  % A created but empty parameter file (a report before the first stored draw).
  fclose(fopen(fullfile(empty, 'Epara0.txt'), 'w'));
  E = mrbridge_results(empty);
  assert(E.nres == 1 && isempty(E.resolution(1).para_draws) && isempty(E.resolution(1).para.sigma2));
  expect_error(@() mrbridge_results(fullfile(work, 'nowhere')), 'mrbridge:results:noDir', ...
    sprintf('no run directory "%s"', fullfile(work, 'nowhere')));
unwind_protect_cleanup
  confirm_recursive_rmdir(false, 'local');
  rmdir(work, 's');
end_unwind_protect
