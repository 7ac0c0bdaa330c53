% A path store that cannot be written ends the call with the store's message as an Octave error;
% Octave and the plug-in carry on, and the generator state survives.
[s, d] = example_cells();
s{8} = 1;
base = make_test_dir('store-error');
here = pwd();
unwind_protect
  cd(base);
  fid = fopen('EY', 'w');  % a file where the store's directory should be
  fclose(fid);
  try
    evalc('mrbridge(s, d)');
    error('test:noError', 'the run went on without its path store');
  catch err
    if strcmp(err.identifier, 'test:noError')
      rethrow(err);
    end
    msg = strip_host_prefix(err.message);
    % The message, then the system's reason: EY is a plain file here.
    assert(~isempty(regexp(msg, '^File error in EY writing!\nEY/EY_0_0\.txt: Not a directory\n?$', 'once')), 'unexpected message "%s"', msg);
    assert(strncmp(err.identifier, 'mrbridge:', 9), 'unexpected identifier "%s"', err.identifier);
  end
  delete('EY');
  mkdir('EY');
  t = s; t{8} = 0;
  out = evalc('mrbridge(t, d)');
  assert(isempty(regexp(out, '(^|\n)seed initialized', 'once')), 'the state of the first call was lost:\n%s', out);
  assert(~isempty(regexp(out, 'Number of parameters: 43$', 'once')), 'the further call failed:\n%s', out);
unwind_protect_cleanup
  cd(here);
  confirm_recursive_rmdir(false, 'local');
  rmdir(base, 's');
end_unwind_protect
