% Calls the plug-in in dir once per row of bad ({options, identifier, message fragment}) and
% checks that each call is refused with that identifier and a message holding the fragment, and
% that no call leaves anything in dir.
function expect_options_refused(scalars, data, bad, dir)
  here = pwd();
  cd(dir);
  unwind_protect
    for k = 1:rows(bad)
      try
        mrbridge(scalars, data, bad{k, 1});
        error('test:options', 'case %d was not refused', k);
      catch err
        assert(strcmp(err.identifier, bad{k, 2}), 'case %d: identifier %s', k, err.identifier);
        assert(! isempty(strfind(err.message, bad{k, 3})), 'case %d: message %s', k, err.message);
      end
      assert(isempty(list_files(dir)), 'case %d left files behind', k);
    end
  unwind_protect_cleanup
    cd(here);
  end_unwind_protect
end
