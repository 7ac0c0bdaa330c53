% Runs f() and checks that it raises an error with identifier id and message msg (without the
% host's "mrbridge: " prefix); msg may be given as a regular expression with match = 'regexp'.
function expect_error(f, id, msg, match)
  if nargin < 4
    match = 'exact';
  end
  try
    f();
  catch err
    got = strip_host_prefix(err.message);
    if ~strcmp(err.identifier, id)
      error('test:identifier', 'expected identifier "%s", got "%s" (message "%s")', id, err.identifier, got);
    end
    if strcmp(match, 'regexp')
      ok = ~isempty(regexp(got, msg, 'once'));
    else
      ok = strcmp(got, msg);
    end
    if ~ok
      error('test:message', 'expected message\n  "%s"\ngot\n  "%s"', msg, got);
    end
    return;
  end
  error('test:noError', 'expected the error %s, but the call succeeded', id);
end
