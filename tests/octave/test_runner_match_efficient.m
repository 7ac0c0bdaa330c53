% The efficient sampler through the plug-in's options struct (sampler = 'efficient') writes the
% same files and console stream as 'mrbridge run --sampler efficient' with the same input and
% seed, its adapt<r>.txt records included; an unknown sampler is refused by name.
[s, d] = example_cells();
s{10} = 1;  % use_bound: the occasions' values are in the state, so every joint move runs
s{1} = 40;  s{2} = 20;
files = compare_with_runner(s, d, 'runner-match-efficient', 'efficient');
needed = {'adapt0.txt', 'adapt1.txt', 'Epara0.txt', 'Epara1.txt', 'ACC_bet_mh.txt'};
missing = setdiff(needed, files);
assert(isempty(missing), 'the run did not write %s', strjoin(missing, ' '));
