% build_mrbridge builds a working plug-in from Octave itself.
out = make_test_dir('build');
here = pwd();
unwind_protect
  target = build_mrbridge('outdir', out);
  assert(strcmp(target, fullfile(out, 'mrbridge.mex')) && any(exist(target, 'file') == [2 3]), 'no MEX file at %s', target);
  addpath(out);  % ahead of every other mrbridge on the path
  cd(out);       % the current folder comes first of all
  assert(strcmp(which('mrbridge'), target), 'mrbridge resolves to %s', which('mrbridge'));
  [s, d] = example_cells();
  s{8} = 0;
  console = evalc('mrbridge(s, d)');
  cd(here);
  assert(~isempty(regexp(console, '^seed initialized -\d+\.\nGSL seed initialized \d+\.\n0\.\d{6}\nInput Summary:\nNumber of parameters: 43$', 'once')), ...
    'the built plug-in printed\n%s', console);
  % It can be unloaded: a call after clear mrbridge is seeded afresh.
  clear mrbridge;
  console = evalc('mrbridge(s, d)');
  assert(~isempty(regexp(console, '^seed initialized -\d+\.\n', 'once')), 'after clear mrbridge:\n%s', console);
  expect_error(@() build_mrbridge('outdir'), 'mrbridge:build:arguments', 'options come in pairs: build_mrbridge(''outdir'', DIR, ...)');
  expect_error(@() build_mrbridge('jobs', 4), 'mrbridge:build:arguments', ...
    'unknown option "jobs"; the options are outdir, gsl_cflags, gsl_libs, verbose');
unwind_protect_cleanup
  cd(here);
  if any(strcmp(strsplit(path(), pathsep()), out))
    rmpath(out);
  end
  clear mrbridge;
  confirm_recursive_rmdir(false, 'local');
  rmdir(out, 's');
end_unwind_protect
