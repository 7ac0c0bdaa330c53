% One argument for the POSIX shell: wrapped in single quotes, embedded single quotes escaped, so
% that no character of it is interpreted by the shell.
function q = shell_quote(arg)
  q = ['''' strrep(arg, '''', '''\''''') ''''];
end
