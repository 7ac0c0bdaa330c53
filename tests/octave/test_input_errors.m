% Malformed inputs end the call with an Octave error that names the cell, and Octave keeps going.
[s, d] = example_cells();
work = make_test_dir('input-errors');
here = pwd();
cd(work);
unwind_protect
  expect_error(@() mrbridge(), 'mrbridge:input:missing', ...
    'two inputs are needed, mrbridge(scalars, data): a cell array of 16 run scalars and a cell array of 26 data arrays; got 0 inputs');
  expect_error(@() mrbridge(s), 'mrbridge:input:missing', ...
    'two inputs are needed, mrbridge(scalars, data): a cell array of 16 run scalars and a cell array of 26 data arrays; got 1 input');
  expect_error(@() mrbridge([3 1 3], d), 'mrbridge:input:notCell', ...
    'the first input (run scalars) must be a cell array, got double');
  expect_error(@() mrbridge(s, struct('a', 1)), 'mrbridge:input:notCell', ...
    'the second input (data arrays) must be a cell array, got struct');
  expect_error(@() mrbridge(s(1:15), d), 'mrbridge:input:cellCount', ...
    'the first input (run scalars) needs at least 16 cells, got 15');
  expect_error(@() mrbridge(s, d(1:25)), 'mrbridge:input:cellCount', ...
    'the second input (data arrays) needs at least 26 cells, got 25');

  t = s; t{1} = 'abc';
  expect_error(@() mrbridge(t, d), 'mrbridge:input:cellClass', ...
    'scalars{1} (niter) needs a real numeric value, got char');
  t = s; t{10} = {1};
  expect_error(@() mrbridge(t, d), 'mrbridge:input:cellClass', ...
    'scalars{10} (use_bound) needs a real numeric value, got cell');
  t = s; t{7} = 0.5 + 1i;
  expect_error(@() mrbridge(t, d), 'mrbridge:input:cellClass', ...
    'scalars{7} (p_within) needs a real numeric value, got complex double');
  t = cell(1, 16);
  expect_error(@() mrbridge(t, d), 'mrbridge:input:cellSize', ...
    'scalars{1} (niter) needs a non-empty numeric value, got an empty double array');
  t = s; t{14} = zeros(0, 1);
  expect_error(@() mrbridge(t, d), 'mrbridge:input:cellSize', ...
    'scalars{14} (nrep) needs a non-empty numeric value, got an empty double array');

  e = d; e{16} = int32(e{16});
  expect_error(@() mrbridge(s, e), 'mrbridge:input:cellClass', ...
    'data{16} (measurements) needs a real double array, got int32');
  e = d; e{2} = sparse(e{2});
  expect_error(@() mrbridge(s, e), 'mrbridge:input:cellClass', ...
    'data{2} (initial para) needs a real double array, got sparse double');
  e = d; e{2} = e{2} + 1i;
  expect_error(@() mrbridge(s, e), 'mrbridge:input:cellClass', ...
    'data{2} (initial para) needs a real double array, got complex double');
  e = d; e{11} = {1, 2, 3};
  expect_error(@() mrbridge(s, e), 'mrbridge:input:cellClass', ...
    'data{11} (loading pattern) needs a real double array, got cell');
  e = d; e{16} = e{16}(1:12);
  expect_error(@() mrbridge(s, e), 'mrbridge:input:cellSize', ...
    'data{16} (measurements) needs at least 36 real double values, got 12 (nsub*maxocc*ny = 3*4*3)');
  e = d; e{26} = [];
  expect_error(@() mrbridge(s, e), 'mrbridge:input:cellSize', ...
    'data{26} (inputs) needs at least 36 real double values, got 0 (nsub*(npt0-1)*nU = 3*6*2)');

  t = s; t{6} = 42;
  expect_error(@() mrbridge(t, d), 'mrbridge:input:value', 'scalars{6} (npara) needs at least 43, got 42');
  t = s; t{2} = 3;
  expect_error(@() mrbridge(t, d), 'mrbridge:input:value', ...
    'scalars{2} (nburn) must leave at least one stored draw (niter - nburn >= 1) when nres >= 2, got niter = 3, nburn = 3, nres = 2');
  e = d; e{22}(2) = 4;
  expect_error(@() mrbridge(s, e), 'mrbridge:input:value', ...
    'data{22} (nseg) subject 2 needs a count from 0 to maxocc-1 = 3, got 4');
  e = d; e{25}(1, 3) = 2;
  expect_error(@() mrbridge(s, e), 'mrbridge:input:value', ...
    'data{25} (obsidx) subject 1, occasion 3 needs a grid index above the previous occasion''s 2 (indices must increase), got 2');
  t = s; t{8} = 40;
  expect_error(@() mrbridge(t, d), 'mrbridge:input:tooLarge', ...
    '^the run is too large: latent paths nsub\*npt\*d at the last resolution \(nres = 40, npt = 3298534883329\)', 'regexp');

  % Nothing was written by the refused calls.
  assert(isempty(list_files(work)), 'a refused call left files behind');

  % Octave is still there, and the plug-in works for a further call: no refused call got as far
  % as seeding, so this is the first seeding of the session.
  t = s; t{8} = 0;
  out = evalc('mrbridge(t, d)');
  assert(~isempty(regexp(out, '^seed initialized -\d+\.\n', 'once')), 'no first seeding line in:\n%s', out);
  assert(~isempty(strfind(out, sprintf('Input Summary:\nNumber of parameters: 43'))), 'no summary in:\n%s', out);

  % Unread cells may hold anything.
  t{11} = 'anything';
  e = d; e{4} = 'text'; e{5} = {1}; e{6} = int8(1); e{8} = 'x'; e{9} = struct(); e{23} = @sin;
  out = evalc('mrbridge(t, e)');
  assert(~isempty(strfind(out, 'Number of parameters: 43')), 'unread cells were refused:\n%s', out);

  % A logical switch is read as 0 or 1, as the runner reads it from a .mat file.
  t = s; t{10} = true; t{8} = 0;
  out = evalc('mrbridge(t, d)');
  assert(~isempty(strfind(out, 'Number of parameters: 43')), 'a logical switch was refused:\n%s', out);
unwind_protect_cleanup
  cd(here);
  confirm_recursive_rmdir(false, 'local');
  rmdir(work, 's');
end_unwind_protect
