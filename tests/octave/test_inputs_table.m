% mrbridge_inputs with a long table of columns (id, time, items, covariates) gives the cells that
% `mrbridge import` makes of the same table written as a CSV file, value by value, missing
% measurements included; the plug-in runs them; a bad table is refused by message.
1;

function s = ifelse_na(x)
  if isnan(x)
    s = 'NA';
  else
    s = sprintf('%g', x);
  end
end

runner = getenv('MRBRIDGE_RUNNER');
assert(~isempty(runner), 'MRBRIDGE_RUNNER is not set');
base = make_test_dir('inputs-table');
here = pwd();
unwind_protect
  id = {'p-2'; 'p-1'; 'p-1'; 'p-2'; 'p-1'; 'p-2'; 'p,3'; 'p,3'};
  t = [0; 10; 0; 7; 25; 20; 0; 5];
  items = struct('alb', [3.1; 2.9; 3.4; NaN; 2.5; 2.8; 3.0; 3.3], ...
                 'bili', [1.2; 1.9; 0.8; 1.4; 2.6; 1.7; 1.1; NaN], ...
                 'ast', [40; 55; 35; 44; 70; 52; 38; 41]);
  cov = struct('age', [50; 61; 61; 50; 61; 50; 45; 45]);
  [s, d] = mrbridge_inputs(struct('id', {id}, 'time', t, 'items', items, 'covariates', cov, ...
                                  'time_scale', 10, 'steps', 2, 'niter', 30, 'nburn', 10));
  % The same table as a CSV file through the runner's import.
  csv = fullfile(base, 'table.csv');
  fid = fopen(csv, 'w');
  fprintf(fid, 'id,time,alb,bili,ast,age\n');
  for r = 1:numel(id)
    v = {items.alb(r), items.bili(r), items.ast(r)};
    txt = cellfun(@(x) ifelse_na(x), v, 'UniformOutput', false);
    idtxt = id{r};
    if any(idtxt == ',')
      idtxt = ['"' idtxt '"'];
    end
    fprintf(fid, '%s,%g,%s,%g\n', idtxt, t(r), strjoin(txt, ','), cov.age(r));
  end
  fclose(fid);
  mat = fullfile(base, 'table.mat');
  [st, out] = system(sprintf('%s import %s --subject id --time time --items alb,bili,ast --covariates age --time-scale 10 --steps 2 --iterations 30 --burn-in 10 --format 5 --out %s', ...
                             shell_quote(runner), shell_quote(csv), shell_quote(mat)));
  assert(st == 0, 'the import failed:\n%s', out);
  S = load(mat);
  assert(numel(s) == numel(S.scalars) && numel(d) == numel(S.data), 'different numbers of cells');
  for k = 1:numel(S.scalars)
    assert(isequal(s{k}, S.scalars{k}), 'scalars{%d} differs', k);
  end
  for k = 1:numel(S.data)
    assert(isequaln(d{k}, S.data{k}), 'data{%d} differs', k);
  end
  assert(sum(isnan(d{16}(:))) == 2, 'the two missing measurements are not NaN');

  % The plug-in runs the cells.
  cd(base);
  mkdir('EY');
  evalc('mrbridge(s, d)');
  cd(here);
  assert(exist(fullfile(base, 'Epara0.txt'), 'file') == 2, 'the run wrote no Epara0.txt');

  % A bad table is refused by message, naming what is wrong.
  cases = {
    struct('id', {id}, 'time', t(1:3), 'items', items), 'mrbridge:inputs:time', 'needs 8 numbers';
    struct('id', {id}, 'time', t, 'items', struct('alb', [1; 2])), 'mrbridge:inputs:items', 'column "alb" of the field "items" needs 8 numbers';
    struct('id', {id}, 'time', t, 'items', items, 'colour', 1), 'mrbridge:inputs:unknownField', 'unknown field "colour" of a table';
    struct('id', {id}, 'time', t, 'items', items, 'covariates', struct('age', (1:8)')), 'mrbridge:inputs:import', 'age';
    struct('time', t, 'items', items), 'mrbridge:inputs:missing', 'the field "id" is required';
  };
  for k = 1:size(cases, 1)
    try
      mrbridge_inputs(cases{k, 1});
      error('test:noError', 'case %d was not refused', k);
    catch err
      assert(strcmp(err.identifier, cases{k, 2}), 'case %d: identifier %s (%s)', k, err.identifier, err.message);
      assert(~isempty(strfind(err.message, cases{k, 3})), 'case %d: message %s', k, err.message);
    end
  end
unwind_protect_cleanup
  cd(here);
  confirm_recursive_rmdir(false, 'local');
  rmdir(base, 's');
end_unwind_protect
