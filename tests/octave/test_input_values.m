% Every value the run reads is checked before anything is seeded or written: each invalid value
% ends the call with the same message the runner gives (tests/support/invalid_values.cpp), Octave
% survives, nothing is written, and a valid call afterwards runs.
[s, d] = example_cells();
work = make_test_dir('input-values');
here = pwd();
cd(work);
unwind_protect
  prob = ' needs a number (a probability; values at or below 0 mean never, at or above 1 always), got NaN';
  block = ' with the covariates of data{24} (covariates) is ';
  % {scalars or data, cell, linear index in the cell, value, message}
  cases = {
    's', 7, 1, NaN, ['scalars{7} (p_within)' prob]
    's', 13, 1, NaN, ['scalars{13} (p_block)' prob]
    's', 12, 1, NaN, 'scalars{12} (reg) needs a number (the bridge regularisation weight), got NaN'
    'd', 1, 16, NaN, 'data{1} (initial paths) subject 3, point 2, component 1 needs a finite starting value, got NaN'
    'd', 2, 43, NaN, 'data{2} (initial para) element 43 needs a finite starting value, got NaN'
    'd', 3, 3, 0, 'data{3} (step lengths) subject 1, step 3 needs a positive finite step length, got 0'
    'd', 3, 11, -0.5, 'data{3} (step lengths) subject 2, step 5 needs a positive finite step length, got -0.5'
    'd', 7, 91, NaN, ['data{7} (prior of para) row 5 (prior of para(5)) needs a type in column 3 (1 normal, ' ...
                      '2 gamma kernel, any other number flat), got NaN']
    'd', 7, 44, 0, ['data{7} (prior of para) row 1 (prior of para(1)) is normal (type 1) and needs a positive ' ...
                    'finite variance in column 2, got 0']
    'd', 7, 43, 0, ['data{7} (prior of para) row 43 (prior of para(43)) is a gamma kernel (type 2) and needs a ' ...
                    'positive finite a in column 1, got 0']
    'd', 2, 43, 0, ['data{2} (initial para) element 43 has a gamma-kernel prior (type 2 in data{7} (prior of ' ...
                    'para)), which needs a positive starting value, got 0']
    'd', 10, 2, NaN, 'data{10} (initial loadings) item 2, component 1 needs a finite starting loading, got NaN'
    'd', 11, 1, NaN, 'data{11} (loading pattern) item 1, component 1 needs a finite number (1 free, 0 fixed), got NaN'
    'd', 12, 3, NaN, 'data{12} (initial intercepts) item 3 needs a finite starting intercept, got NaN'
    'd', 13, 1, NaN, 'data{13} (mu_free) item 1 needs a finite number (0 fixed, otherwise free), got NaN'
    'd', 14, 2, 0, 'data{14} (initial error variances) item 2 needs a positive finite starting error variance, got 0'
    'd', 15, 3, NaN, 'data{15} (sig_free) item 3 needs a finite number (1 free, otherwise fixed), got NaN'
    'd', 16, 19, Inf, 'data{16} (measurements) subject 2, occasion 3, item 1 needs a finite measurement, got Inf'
    'd', 17, 2, NaN, 'data{17} (mu_prior) item 2 needs a finite prior mean of its free intercept, got NaN'
    'd', 18, 2, Inf, 'data{18} (lam_mean) item 2, component 1 needs a finite prior mean of the free loading, got Inf'
    'd', 19, 3, 0, ['data{19} (lam_var) item 3, component 1 needs a positive finite prior variance factor of the ' ...
                    'free loading, got 0']
    'd', 20, 1, -2.5, ['data{20} (sig_prior) item 1 has a free error variance and needs an inverse-gamma ' ...
                       'shape from 0 to 2147483643, got -2.5']
    'd', 20, 5, 0, ['data{20} (sig_prior) item 2 has a free error variance and needs a positive finite ' ...
                    'inverse-gamma scale (element 5), got 0']
    'd', 21, 4, NaN, ['data{21} (initial latent values at the occasions) subject 1, occasion 4, component 1 ' ...
                      'needs a finite starting value, got NaN']
    'd', 24, 1, Inf, 'data{24} (covariates) subject 1, covariate 1 needs a finite value, got Inf'
    'd', 24, 11, -Inf, 'data{24} (covariates) subject 2, covariate 4 needs a finite value, got -Inf'
    'd', 26, 22, NaN, 'data{26} (inputs) subject 2, step 5, input 2 needs a finite value, got NaN'
    'd', 2, 2, -1, ['data{2} (initial para) is outside block 1 (rate of component 1, para(1) to para(7)) for ' ...
                    'subject 2: its linear predictor para(1) + para(2)*X(2,1) + para(3)*X(2,3) + ... + ' ...
                    'para(7)*X(2,7)' block '-0.5, it must be at least 0']
    'd', 2, 36, -0.1, ['data{2} (initial para) is outside block 6 (exponent of component 2, para(36) to ' ...
                       'para(42)) for subject 1: its linear predictor para(36) + para(37)*X(1,2) + ' ...
                       'para(38)*X(1,3) + ... + para(42)*X(1,7)' block '-0.1, it must be at least 0']
  };
  for c = 1:rows(cases)
    [which, k, at, value, msg] = cases{c, :};
    t = s;
    e = d;
    if which == 's'
      t{k}(at) = value;
    else
      e{k}(at) = value;
    end
    tic();
    expect_error(@() mrbridge(t, e), 'mrbridge:input:value', msg);
    assert(toc() < 10, 'case %d took %g s to be refused', c, toc());
  end

  % Nothing was written by the refused calls.
  assert(isempty(list_files(work)), 'a refused call left files behind');

  % Values the run does not read may be anything: subject 2's unused slot and last grid point.
  e = d;
  e{16}(22) = NaN;  % subject 2, occasion slot 4
  e{1}(14) = NaN;   % subject 2, grid point 7
  t = s; t{8} = 0;
  out = evalc('mrbridge(t, e)');
  assert(~isempty(strfind(out, 'Number of parameters: 43')), 'unread values were refused:\n%s', out);

  % Octave is still there and a valid call runs a whole resolution.
  t = s; t{8} = 1;
  out = evalc('mrbridge(t, d)');
  assert(~isempty(strfind(out, 'Resolution 0 finished!!')), 'the valid call did not finish:\n%s', out);
unwind_protect_cleanup
  cd(here);
  confirm_recursive_rmdir(false, 'local');
  rmdir(work, 's');
end_unwind_protect
