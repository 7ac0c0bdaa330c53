% The small valid problem of the test suite as the two cell arrays of mrbridge(scalars, data).
%
% [scalars, data] = example_cells() gives 3 subjects, d = 1, ny = 3, npara = 43, nX = 7, nU = 2,
% maxocc = 4, occasions at grid indices (0 2 4 6), (0 3 5), (0 1 3 6) so npt0 = 7, niter 3,
% nburn 1, nres 2, nrep 1; the same values as the C++ tests' example problem.
function [scalars, data] = example_cells()
  nsub = 3; d = 1; maxocc = 4; npara = 43; ny = 3; nX = 7; nU = 2; npt0 = 7;
  scalars = {3, 1, nsub, d, maxocc - 1, npara, 0.5, 2, ny, 0, 0, 0.5, 0.5, 1, nX, nU};

  patterns = {[0 2 4 6], [0 3 5], [0 1 3 6]};
  nseg = zeros(nsub, 1);
  obsidx = zeros(nsub, maxocc);
  for i = 1:nsub
    p = patterns{mod(i - 1, 3) + 1};
    nseg(i) = numel(p) - 1;
    obsidx(i, 1:numel(p)) = p;
  end

  Y0 = zeros(nsub * npt0 * d, 1);
  for i = 0:nsub - 1
    for k = 0:npt0 - 1
      Y0((i * npt0 + k) * d + 1) = 1 + 0.1 * k + 0.05 * i;
    end
  end

  para0 = zeros(npara, 1);
  para0([0 7 14 21 28 35 42] + 1) = [0.5 1.0 0.5 0.5 2.0 0.5 0.2];
  prior = [zeros(npara, 1), 10 * ones(npara, 1), ones(npara, 1)];
  prior(43, :) = [1 1 2];

  lamb0 = [1; 0.8; 1.2];
  mu0 = [0; 0.1; -0.1];
  eta0 = zeros(nsub * maxocc * d, 1);
  yobs = zeros(nsub * maxocc * ny, 1);
  for i = 0:nsub - 1
    for v = 0:nseg(i + 1)
      k = obsidx(i + 1, v + 1);
      eta = Y0((i * npt0 + k) * d + 1);
      eta0((i * maxocc + v) * d + 1) = eta;
      for m = 0:ny - 1
        yobs((i * maxocc + v) * ny + m + 1) = mu0(m + 1) + lamb0(m + 1) * eta + 0.03 * (mod(i + 2 * v + m, 3) - 1);
      end
    end
  end

  X = zeros(nsub * nX, 1);
  for i = 0:nsub - 1
    X(i * nX + 1) = mod(i, 2);
    X(i * nX + 2) = mod(i + 1, 2);
    for c = 2:nX - 1
      X(i * nX + c + 1) = 0.1 * c + 0.01 * i;
    end
  end

  data = cell(1, 26);
  data{1} = Y0;
  data{2} = para0;
  data{3} = 0.5 * ones(nsub * (npt0 - 1), 1);
  data{4} = [];
  data{5} = [];
  data{6} = zeros(npara, 1);
  data{7} = prior;
  data{8} = zeros(npara, 1);
  data{9} = [];
  data{10} = lamb0;
  data{11} = [0; 1; 1];
  data{12} = mu0;
  data{13} = [0; 1; 1];
  data{14} = [0.3; 0.3; 0.3];
  data{15} = [1; 1; 1];
  data{16} = yobs;
  data{17} = [0; 0; 0; 10; 10; 10];
  data{18} = [1; 1; 1];
  data{19} = [10; 10; 10];
  data{20} = [2; 2; 2; 1; 1; 1];
  data{21} = eta0;
  data{22} = nseg;
  data{23} = [];
  data{24} = X;
  data{25} = obsidx;
  data{26} = ones(nsub * (npt0 - 1) * nU, 1);
end
