% A two-resolution run through mrbridge(scalars, data) writes the same files and console stream
% as the command-line runner given the same input and seed.
[s, d] = example_cells();  % nres 2, niter 3, nburn 1: both resolutions store draws
files = compare_with_runner(s, d, 'runner-match');
needed = {'ACCP0.txt', 'ACCP1.txt', 'ACCy0.txt', 'ACCy1.txt', 'Epara0.txt', 'Epara1.txt', 'ELamb0.txt', 'ELamb1.txt', ...
          'Emu0.txt', 'Emu1.txt', 'ESIG0.txt', 'ESIG1.txt', 'ACC_CR.txt', 'ACC_bet_mh.txt', 'EY/EY_0_0.txt', 'EY/EY_1_1.txt'};
missing = setdiff(needed, files);
assert(isempty(missing), 'the run did not write %s', strjoin(missing, ' '));
