% mrbridge_inputs: any number of covariates up to the model's 7 (the rest padded with zeros, said
% once), more than 7 refused by field name, and every unknown field named at once.
nsub = 2; maxocc = 3; ny = 3;
m = struct();
m.niter = 2; m.nburn = 1;
m.obsidx = [0 1 2; 0 2 NaN];
m.eta0 = zeros(nsub, maxocc);
m.Yobs = 0.1 * reshape(1:nsub * maxocc * ny, nsub, maxocc, ny);

for k = [0 2 6]
  o = m;
  o.X = ones(nsub, k);
  lastwarn('');
  [s, d] = mrbridge_inputs(o);
  [msg, id] = lastwarn();
  assert(strcmp(id, 'mrbridge:inputs:padded'), sprintf('%d covariates: warning %s', k, id));
  assert(~isempty(strfind(msg, sprintf('has %d covariate(s); columns %d to 7 are set to 0', k, k + 1))), msg);
  assert(s{15} == 7);
  X = reshape(d{24}, 7, nsub)';
  assert(isequal(X, [ones(nsub, k), zeros(nsub, 7 - k)]));
end

% Exactly 7: nothing to say.
o = m;
o.X = repmat(1:7, nsub, 1);
lastwarn('');
[s, d] = mrbridge_inputs(o);
assert(isempty(lastwarn()));
assert(isequal(reshape(d{24}, 7, nsub)', o.X));

% The padded cells are what the plug-in takes: it runs (two covariates, the case users met).
o = m;
o.X = [1 0; 0 1];
dirname = make_test_dir('covariates');
here = pwd();
cd(dirname);
[s, d] = mrbridge_inputs(o);
evalc('mrbridge(s, d)');
cd(here);
assert(exist(fullfile(dirname, 'Epara0.txt'), 'file') == 2);
confirm_recursive_rmdir(false);
rmdir(dirname, 's');

% More than 7: refused by the field's name.
o = m;
o.X = ones(nsub, 9);
expect_error(@() mrbridge_inputs(o), 'mrbridge:inputs:size', ...
             'the field "X" has 9 covariates (columns); the model uses at most 7 (the coefficients x0 ... x6 of each drift parameter)');

% Every unknown field is named.
o = m;
o.X = ones(nsub, 7);
o.niters = 3;
o.covariates = 1;
expect_error(@() mrbridge_inputs(o), 'mrbridge:inputs:unknownField', '^unknown fields "niters", "covariates"; the fields are: ', 'regexp');
