% mrbridge_results names the rows from the import's names file beside the run's input, writes
% them into draws-<k>.csv byte for byte as 'mrbridge export' does (a name with a comma or a
% quote is one quoted field), keeps the model's names without it, and refuses a file with a
% name given twice.
runner = getenv('MRBRIDGE_RUNNER');
if isempty(runner)
  error('test:runner', 'MRBRIDGE_RUNNER is not set');
end
work = make_test_dir('results-names');
unwind_protect
  csv = fullfile(work, 'visits.csv');
  fid = fopen(csv, 'w');
  fprintf(fid, 'patient,day,itemA,itemB,itemC,age\n');
  base = [0.2 1.4 0.9 -0.2 0.5];
  for i = 1:5
    for v = 0:2
      e = base(i) + 0.2 * v;
      fprintf(fid, 'P%d,%d,%.3f,%.3f,%.3f,%d\n', i, 100 * v, 3.9 - 0.5 * e + 0.01 * mod(i + v, 3), ...
              e + 0.02 * mod(i * v, 4), 4.1 + 0.7 * e - 0.015 * mod(i + 2 * v, 3), 40 + 5 * i);
    end
  end
  fclose(fid);
  mat = fullfile(work, 'visits.mat');
  run_dir = fullfile(work, 'run');
  [status, out] = system([shell_quote(runner) ' import ' shell_quote(csv) ' --subject patient --time day' ...
                          ' --items itemA,itemB,itemC --covariates age --iterations 30 --out ' shell_quote(mat)]);
  assert(status == 0, out);
  [status, out] = system([shell_quote(runner) ' run ' shell_quote(mat) ' --seed 3 --dir ' shell_quote(run_dir)]);
  assert(status == 0, out);
  % Names that no --items list can hold: a comma, quotes, HTML characters.
  side = fullfile(work, 'visits.names.json');
  text = fileread(side);
  text = strrep(text, '"itemA"', '"albumin"');
  text = strrep(text, '"itemB"', '"bili, total"');
  text = strrep(text, '"itemC"', '"<AST> & \"x\""');
  fid = fopen(side, 'w');
  fwrite(fid, text);
  fclose(fid);

  S = load(mat);
  R = mrbridge_results(run_dir, 'csv', true, 'loadpat', S.data{11});
  assert(strcmp(R.names_file, side), R.names_file);
  assert(isequal(R.subjects, {'P1', 'P2', 'P3', 'P4', 'P5'}));
  e = R.resolution(1);
  assert(strcmp(e.names{2}, 'rate1.age') && strcmp(e.names{3}, 'rate1.x2') && strcmp(e.names{23}, 'rate2.x1'));
  assert(strcmp(e.names{44}, 'mu[albumin]') && strcmp(e.names{45}, 'mu[bili, total]'));
  assert(strcmp(e.names{46}, 'mu[<AST> & "x"]') && strcmp(e.names{end}, 'SIG[<AST> & "x"]'));
  assert(strcmp(e.names{47}, 'lambda[bili, total]'));
  assert(isfield(e.para.rate1, 'x0'), 'the fields of para keep the model''s names');
  ours = {read_bytes(fullfile(run_dir, 'draws-1.csv')), read_bytes(fullfile(run_dir, 'draws-2.csv'))};
  head = strtok(char(ours{1}), sprintf('\n'));
  assert(~isempty(strfind(head, ',"mu[bili, total]",')), head);
  assert(~isempty(strfind(head, ',"mu[<AST> & ""x""]",')), head);
  [status, out] = system([shell_quote(runner) ' export ' shell_quote(run_dir)]);
  assert(status == 0, out);
  theirs = {read_bytes(fullfile(run_dir, 'draws-1.csv')), read_bytes(fullfile(run_dir, 'draws-2.csv'))};
  assert(isequal(ours, theirs), 'mrbridge_results and mrbridge export write the same CSV with the names file');

  % 'names', '' keeps the model's names; so does a run without the names file.
  R = mrbridge_results(run_dir, 'names', '');
  assert(isempty(R.names_file) && isempty(R.subjects));
  assert(strcmp(R.resolution(1).names{44}, 'mu[1]') && strcmp(R.resolution(1).names{2}, 'rate1.x0'));

  % A file with an item given twice is refused, by the file and the name.
  fid = fopen(side, 'w');
  fwrite(fid, strrep(text, '"bili, total"', '"albumin"'));
  fclose(fid);
  expect_error(@() mrbridge_results(run_dir), 'mrbridge:results:names', ...
               sprintf('names file ''%s'': the item name ''albumin'' is given twice', side));
  % A file that names another number of items is not used, with a warning.
  fid = fopen(side, 'w');
  fwrite(fid, strrep(text, '"bili, total",', ''));
  fclose(fid);
  lastwarn('');
  warning('off', 'mrbridge:results:namesMismatch');
  R = mrbridge_results(run_dir);
  warning('on', 'mrbridge:results:namesMismatch');
  [msg, id] = lastwarn();
  assert(strcmp(id, 'mrbridge:results:namesMismatch'), id);
  assert(~isempty(strfind(msg, 'names 2 item(s), the run has 3')), msg);
  assert(isempty(R.names_file) && strcmp(R.resolution(1).names{44}, 'mu[1]'));
  delete(side);
  R = mrbridge_results(run_dir);
  assert(isempty(R.names_file) && strcmp(R.resolution(1).names{45}, 'mu[2]'));
unwind_protect_cleanup
  confirm_recursive_rmdir(false);
  rmdir(work, 's');
end_unwind_protect
