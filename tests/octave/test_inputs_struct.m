% mrbridge_inputs: the struct a user writes becomes the cells the plug-in reads.
here = pwd();

% The test suite's example problem, written as a user would.
nsub = 3; npt0 = 7; maxocc = 4; ny = 3;
opts = struct();
opts.niter = 3; opts.nburn = 1; opts.nres = 2; opts.nrep = 1;
opts.obsidx = [0 2 4 6; 0 3 5 NaN; 0 1 3 6];
opts.Y0 = zeros(nsub, npt0);
for i = 0:nsub - 1
  for k = 0:npt0 - 1
    opts.Y0(i + 1, k + 1) = 1 + 0.1 * k + 0.05 * i;
  end
end
opts.dt0 = 0.5 * ones(nsub, npt0 - 1);
lamb0 = [1; 0.8; 1.2]; mu0 = [0; 0.1; -0.1];
opts.Yobs = zeros(nsub, maxocc, ny);
for i = 0:nsub - 1
  for v = 0:maxocc - 1
    k = opts.obsidx(i + 1, v + 1);
    if isnan(k)
      continue;
    end
    for m = 0:ny - 1
      opts.Yobs(i + 1, v + 1, m + 1) = mu0(m + 1) + lamb0(m + 1) * opts.Y0(i + 1, k + 1) + 0.03 * (mod(i + 2 * v + m, 3) - 1);
    end
  end
end
opts.X = zeros(nsub, 7);
for i = 0:nsub - 1
  opts.X(i + 1, :) = [mod(i, 2), mod(i + 1, 2), 0.1 * (2:6) + 0.01 * i];
end
opts.para0 = zeros(43, 1);
opts.para0([0 7 14 21 28 35 42] + 1) = [0.5 1.0 0.5 0.5 2.0 0.5 0.2];
opts.prior = [zeros(43, 1), 10 * ones(43, 1), ones(43, 1)];
opts.prior(43, :) = [1 1 2];
opts.Lamb0 = lamb0'; % a row is fine for a one-component model
opts.mu0 = mu0;
opts.SIG0 = [0.3 0.3 0.3];
opts.mu_prior = [0 0 0 10 10 10];
opts.lam_var = [10; 10; 10];

[s, d] = mrbridge_inputs(rmfield(opts, 'Lamb0'));
[se, de] = example_cells();
assert(numel(s) == 16 && numel(d) == 26, 'wrong cell counts');
for k = 1:16
  if k == 11
    continue;  % unused
  end
  assert(isequal(s{k}, se{k}), 'scalars{%d}: got %s, expected %s', k, mat2str(s{k}), mat2str(se{k}));
end
opts.Lamb0 = lamb0;
[s, d] = mrbridge_inputs(opts);
for k = [1 2 3 7 10 11 12 13 14 15 16 17 18 19 20 21 22 24 25 26]
  assert(isequal(size(d{k}, 1) * size(d{k}, 2), numel(de{k})), 'data{%d}: %d values, expected %d', k, numel(d{k}), numel(de{k}));
  assert(isequal(d{k}(:), de{k}(:)), 'data{%d} differs from the expected layout', k);
end
assert(isequal(size(d{7}), [43 3]) && isequal(size(d{25}), [3 4]), 'prior and obsidx keep their matrix shapes');
% eta0 was derived from Y0 at the occasions: the same as given explicitly.
opts2 = opts;
opts2.eta0 = reshape(de{21}, [1 maxocc nsub]);
opts2.eta0 = permute(opts2.eta0, [3 2 1]);
[~, d2] = mrbridge_inputs(opts2);
assert(isequal(d2{21}, d{21}), 'eta0 given and derived differ');

% The plug-in accepts the cells.
s{8} = 0;
out = evalc('mrbridge(s, d)');
assert(~isempty(regexp(out, 'Number of parameters: 43$', 'once')), 'the plug-in refused the cells:\n%s', out);

% Defaults and derived values, from a minimal struct.
m = struct();
m.obsidx = [0 2; 0 NaN];
m.eta0 = [1 3; 5 0];
m.Yobs = cat(3, [1 3; 5 0], [2 6; 10 0], [0 0; 0 0]);
m.X = ones(2, 7);
[s, d] = mrbridge_inputs(m);
assert(isequal(s, {1000, 500, 2, 1, 1, 43, 0.5, 1, 3, 0, 0, 0.5, 0.5, 1, 7, 2}), 'default scalars: %s', mat2str(cell2mat(s)));
assert(isequal(d{22}, [1; 0]), 'nseg from the NaN padding: %s', mat2str(d{22}));
assert(isequal(d{25}, [0 2; 0 0]), 'unused slots become 0: %s', mat2str(d{25}));
% Subject 0 moves from 1 to 3 over two unit steps; subject 1 has one occasion and stays at 5.
assert(isequal(d{1}, [1; 2; 3; 5; 5; 5]), 'interpolated Y0: %s', mat2str(d{1}'));
assert(isequal(d{3}, ones(4, 1)) && isequal(d{26}, ones(8, 1)), 'default steps and inputs');
assert(isequal(d{11}, [0; 1; 1]) && isequal(d{13}, [0; 1; 1]), 'default free loadings and intercepts');
assert(isequal(d{7}(1, :), [0 100 1]) && isequal(d{7}(43, :), [0.001 0.001 2]), 'default prior');
assert(isequal(d{2}([1 15 22 36 43])', [0.5 0.5 0.5 0.5 1]) && nnz(d{2}) == 5, 'default para0');
assert(isequal(d{16}, [1; 2; 0; 3; 6; 0; 5; 10; 0; 0; 0; 0]), 'Yobs layout: %s', mat2str(d{16}'));

% Missing, unknown and ill-shaped fields are named.
expect_error(@() mrbridge_inputs(rmfield(m, 'Yobs')), 'mrbridge:inputs:missing', 'the field "Yobs" is required');
expect_error(@() mrbridge_inputs(rmfield(m, 'eta0')), 'mrbridge:inputs:missing', 'one of the fields "Y0" and "eta0" is required');
bad = m; bad.niters = 5;
expect_error(@() mrbridge_inputs(bad), 'mrbridge:inputs:unknownField', '^unknown field "niters"', 'regexp');
bad = m; bad.Yobs = ones(2, 3, 3);
expect_error(@() mrbridge_inputs(bad), 'mrbridge:inputs:size', 'the field "Yobs" must be nsub x maxocc x ny = 2 x 2 x ny, got 2 x 3 x 3');
bad = m; bad.X = 'covariates';
expect_error(@() mrbridge_inputs(bad), 'mrbridge:inputs:type', 'the field "X" must be numeric, got char');
bad = m; bad.mu0 = [1 2];
expect_error(@() mrbridge_inputs(bad), 'mrbridge:inputs:size', 'the field "mu0" must be ny x 1 = 3 x 1, got 2 x 1');
bad = m; bad.obsidx = [0 2; 3 1];
expect_error(@() mrbridge_inputs(bad), 'mrbridge:inputs:value', ...
  'the field "obsidx" must hold increasing whole grid indices from 0 on for the occasions of each subject; subject 2 has [3 1]');
bad = m; bad.niter = [1 2];
expect_error(@() mrbridge_inputs(bad), 'mrbridge:inputs:size', 'the field "niter" must be a single number, got 1 x 2');
bad = m; bad.Y0 = ones(2, 3, 2);
expect_error(@() mrbridge_inputs(bad), 'mrbridge:inputs:size', 'the fields "Y0" and "eta0" must have the same number of components d, got 2 and 1');
expect_error(@() mrbridge_inputs(42), 'mrbridge:inputs:notStruct', 'mrbridge_inputs needs one struct of named fields');
