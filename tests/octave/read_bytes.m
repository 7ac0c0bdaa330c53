% The bytes of a file as a row of uint8.
function b = read_bytes(path)
  fid = fopen(path, 'rb');
  if fid < 0
    error('test:open', 'cannot open %s', path);
  end
  b = fread(fid, Inf, 'uint8=>uint8')';
  fclose(fid);
end
