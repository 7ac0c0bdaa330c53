% A fresh empty directory for one test, removed by the caller with confirm_recursive_rmdir off.
function d = make_test_dir(tag)
  d = [tempname() '-' tag];
  [ok, msg] = mkdir(d);
  if ~ok
    error('test:tempdir', 'cannot create %s: %s', d, msg);
  end
end
