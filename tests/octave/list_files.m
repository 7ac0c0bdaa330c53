% Relative paths of every file under directory d (recursively), sorted.
function names = list_files(d, prefix)
  if nargin < 2
    prefix = '';
  end
  names = {};
  entries = dir(d);
  for k = 1:numel(entries)
    e = entries(k);
    if strcmp(e.name, '.') || strcmp(e.name, '..')
      continue;
    end
    rel = e.name;
    if ~isempty(prefix)
      rel = [prefix '/' e.name];
    end
    if e.isdir
      names = [names, list_files(fullfile(d, e.name), rel)];
    else
      names{end + 1} = rel;
    end
  end
  names = sort(names);
end
