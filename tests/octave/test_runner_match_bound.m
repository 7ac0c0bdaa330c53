% As test_runner_match, with the bounded path update, a cross-resolution move chosen often and
% several update cycles per iteration.
[s, d] = example_cells();
s{10} = 1;     % use_bound
s{7} = 0.3;    % p_within: most later cycles try the cross-resolution move
s{14} = 2;     % nrep
s{1} = 4;      % niter
s{2} = 1;      % nburn
files = compare_with_runner(s, d, 'runner-match-bound');
assert(any(strcmp(files, 'Epara1.txt')), 'no second resolution was written');
