% As test_runner_match_missing, with the efficient sampler and an inverse-gamma shape that is
% not whole (item 2's 2.5, drawn with GSL's gamma deviate).
[s, d] = example_cells();
s{10} = 1;                  % use_bound
s{1} = 4;                   % niter
s{2} = 1;                   % nburn
ny = 3; maxocc = 4;
at = @(i, v, m) (i * maxocc + v) * ny + m + 1;   % 0-based subject, occasion, item
d{16}(at(0, 2, 1)) = NaN;
d{16}(at(1, 1, 0)) = NaN;
d{16}(at(1, 1, 1)) = NaN;
d{16}(at(1, 1, 2)) = NaN;   % every item of subject 2's second occasion
d{16}(at(2, 3, 2)) = NaN;   % at a last occasion
d{16}(at(2, 0, 0)) = NaN;   % at a first occasion
d{20}(2) = 2.5;
files = compare_with_runner(s, d, 'runner-match-missing-efficient', 'efficient');
assert(any(strcmp(files, 'Epara1.txt')), 'no second resolution was written');
