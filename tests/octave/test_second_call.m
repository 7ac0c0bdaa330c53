% A second call in the same session asks the host for no seed and prints no "seed initialized":
% the generators go on from where the first call left them.
[s, d] = example_cells();
s{8} = 1;  % one resolution
base = make_test_dir('second-call');
here = pwd();
unwind_protect
  mkdir(fullfile(base, 'one')); mkdir(fullfile(base, 'one', 'EY'));
  mkdir(fullfile(base, 'two')); mkdir(fullfile(base, 'two', 'EY'));
  rand('state', 99);
  N = randi(100000);
  N_next = randi(100000);
  rand('state', 99);
  cd(fullfile(base, 'one'));
  first = evalc('mrbridge(s, d)');
  cd(fullfile(base, 'two'));
  second = evalc('mrbridge(s, d)');
  cd(here);

  lines = sprintf('seed initialized %d.\nGSL seed initialized %d.\n', -N, N);
  assert(strncmp(first, lines, numel(lines)), 'first call:\n%s', first(1:min(end, 200)));
  assert(isempty(regexp(second, '(^|\n)seed initialized', 'once')), 'the second call seeded again:\n%s', second(1:min(end, 200)));
  tok = regexp(second, '^GSL seed initialized (-?\d+)\.\n0\.\d{6}\nInput Summary:\n', 'tokens', 'once');
  assert(~isempty(tok), 'the second call does not start with the GSL seeding line:\n%s', second(1:min(end, 200)));
  % ran2's running state word is positive (1 ... 2147483562), and its negation seeds GSL.
  g = str2double(tok{1});
  assert(g <= -1 && g >= -2147483562, 'the second GSL seed %d is not the negation of a running ran2 state', g);
  assert(randi(100000) == N_next, 'the plug-in asked the host for a second seed');
  % The first call drew from ran2, so the second continues elsewhere: different draws.
  assert(~isempty(strfind(second, sprintf('Parameters:\n'))), 'the second call ran no update cycle:\n%s', second);
  assert(~strcmp(first(strfind(first, 'Input Summary'):end), second(strfind(second, 'Input Summary'):end)), ...
    'the second call repeated the first one');
  files1 = list_files(fullfile(base, 'one'));
  files2 = list_files(fullfile(base, 'two'));
  assert(isequal(files1, files2) && any(strcmp(files1, 'Epara0.txt')), 'the calls wrote different file sets');
unwind_protect_cleanup
  cd(here);
  confirm_recursive_rmdir(false, 'local');
  rmdir(base, 's');
end_unwind_protect
