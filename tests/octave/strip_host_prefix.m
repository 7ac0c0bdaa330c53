% The message of a MEX error without the "mrbridge: " that GNU Octave puts before it (MATLAB
% shows the message alone).
function msg = strip_host_prefix(msg)
  msg = regexprep(msg, '^mrbridge: ', '');
end
