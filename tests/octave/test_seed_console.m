% nres = 0: the console shows exactly the seeding lines, the summary and the parameter count, and
% no file appears. The seed comes from the host's randi(100000), asked once per session: a second
% call prints no "seed initialized" line and reuses the generator state.
[s, d] = example_cells();
s{8} = 0;
work = make_test_dir('seed-console');
here = pwd();
cd(work);
unwind_protect
  rand('state', 20240607);
  N = randi(100000);
  N_next = randi(100000);
  rand('state', 20240607);

  out = evalc('mrbridge(s, d)');
  expected = sprintf('seed initialized %d.\nGSL seed initialized %d.\n', -N, N);
  assert(strncmp(out, expected, numel(expected)), 'expected the seeding lines\n%s\ngot\n%s', expected, out);
  rest = out(numel(expected) + 1:end);
  tok = regexp(rest, '^(0\.\d{6})\nInput Summary:\nNumber of parameters: 43$', 'tokens', 'once');
  assert(~isempty(tok), 'expected one uniform, the summary and the parameter count after the seeding lines, got\n%s', rest);
  u = str2double(tok{1});
  assert(u >= 0 && u < 1, 'the first GSL uniform %g is not in [0, 1)', u);
  assert(isempty(list_files(work)), 'a run without resolutions left files behind');

  % Second call: no host draw, no "seed initialized"; ran2 was not drawn from, so the GSL
  % generator is seeded as before and gives the same first uniform.
  out2 = evalc('mrbridge(s, d)');
  assert(strcmp(out2, out(numel(sprintf('seed initialized %d.\n', -N)) + 1:end)), ...
    'the second call printed\n%s\ninstead of\n%s', out2, rest);
  assert(randi(100000) == N_next, 'the plug-in asked the host for more than one seed');

  % A different number of subjects or parameters changes only the count line.
  t = s; t{6} = 45; e = d; e{2} = [e{2}; 0; 0]; e{7} = [e{7}; 0 1 0; 0 1 0];
  out3 = evalc('mrbridge(t, e)');
  assert(~isempty(regexp(out3, 'Number of parameters: 45$', 'once')), 'got\n%s', out3);
unwind_protect_cleanup
  cd(here);
  confirm_recursive_rmdir(false, 'local');
  rmdir(work, 's');
end_unwind_protect
