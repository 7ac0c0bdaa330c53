% clear mrbridge unloads the plug-in: the next call starts from the load-time generator state and
% asks the host for a new seed.
[s, d] = example_cells();
s{8} = 0;
work = make_test_dir('unload');
here = pwd();
unwind_protect
  cd(work);
  rand('state', 5);
  N1 = randi(100000);
  N2 = randi(100000);
  rand('state', 5);
  first = evalc('mrbridge(s, d)');
  again = evalc('mrbridge(s, d)');
  clear mrbridge;
  reloaded = evalc('mrbridge(s, d)');
  l1 = sprintf('seed initialized %d.\nGSL seed initialized %d.\n', -N1, N1);
  l2 = sprintf('seed initialized %d.\nGSL seed initialized %d.\n', -N2, N2);
  assert(strncmp(first, l1, numel(l1)), 'first call:\n%s', first);
  assert(isempty(regexp(again, '(^|\n)seed initialized', 'once')), 'the second call seeded again:\n%s', again);
  assert(strncmp(reloaded, l2, numel(l2)), 'after clear mrbridge the call was not seeded afresh:\n%s', reloaded);
unwind_protect_cleanup
  cd(here);
  confirm_recursive_rmdir(false, 'local');
  rmdir(work, 's');
end_unwind_protect
