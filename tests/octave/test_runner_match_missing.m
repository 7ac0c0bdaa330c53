% As test_runner_match, with missing measurements (NaN): a single item at some occasions, every
% item at one, and a first occasion's item, which the model never reads; observed points move
% (use_bound 1). test_runner_match_missing_efficient runs the efficient sampler on the same data.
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
files = compare_with_runner(s, d, 'runner-match-missing');
assert(any(strcmp(files, 'Epara1.txt')), 'no second resolution was written');
