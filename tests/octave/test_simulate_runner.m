% The runner's simulate gives cell arrays that mrbridge_simulate returns and the plug-in accepts.
work = make_test_dir('simulate-runner');
here = pwd();
cd(work);
unwind_protect
  [s, d] = mrbridge_simulate();
  assert(numel(s) == 16 && numel(d) == 26, 'simulate gave %d and %d cells', numel(s), numel(d));
  s{8} = 0;  % no resolution: the plug-in only checks and summarises
  out = evalc('mrbridge(s, d)');
  assert(~isempty(regexp(out, 'Number of parameters: \d+$', 'once')), 'the plug-in refused simulated data:\n%s', out);
unwind_protect_cleanup
  cd(here);
  confirm_recursive_rmdir(false, 'local');
  rmdir(work, 's');
end_unwind_protect
