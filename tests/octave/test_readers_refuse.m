% The plug-in and mrbridge_results read only regular files: options.input given as a FIFO (whose
% open would block for ever) or /dev/zero (which never ends) is refused by name and the session
% goes on; mrbridge_results refuses a draws file that is a FIFO, and says which draws a run's
% files lack of what its run.json counts as done (R.missing, R.complete false).
function test_readers_refuse()
  [scalars, data] = example_cells();
  base = make_test_dir('refuse');
  here = pwd();
  unwind_protect
    fifo = fullfile(base, 'in.fifo');
    assert(mkfifo(fifo, 420) == 0, 'cannot make a FIFO');
    zero = fullfile(base, 'zero.mat');
    assert(symlink('/dev/zero', zero) == 0, 'cannot link /dev/zero');
    cases = {fifo, 'it is a FIFO, not a regular file';
             zero, 'it is a character device, not a regular file'};
    for k = 1:rows(cases)
      out = fullfile(base, sprintf('run%d', k));
      try
        mrbridge(scalars, data, struct('input', cases{k, 1}, 'dir', out));
        error('test:refuse', 'options.input %s was accepted', cases{k, 1});
      catch err
        assert(strcmp(err.identifier, 'mrbridge:options:input'), 'identifier %s', err.identifier);
        assert(! isempty(strfind(err.message, cases{k, 1})), 'the message does not name the file: %s', err.message);
        assert(! isempty(strfind(err.message, cases{k, 2})), 'the message does not say what it is: %s', err.message);
      end
      assert(exist(out, 'dir') == 0, 'a refused call made its directory');
    end

    % The session is alive: a run with options goes on and writes its record.
    run = fullfile(base, 'run');
    clear mrbridge; rand('state', 7);
    evalc('mrbridge(scalars, data, struct(''dir'', run))');
    R = mrbridge_results(run);
    assert(R.complete && isempty(R.missing), 'the whole run is said to lack draws');

    % Damaged copies: what is missing is named with its counts (example_cells: 3 iterations of
    % which 1 burn-in, so 2 stored draws per resolution).
    damage = {'Epara1.txt removed', @(d) delete(fullfile(d, 'Epara1.txt')), ...
              sprintf('%s is missing (run.json records 3 iterations of resolution 2, 2 stored draws)', 'Epara1.txt');
              'Emu0.txt cut to 1 row', @(d) cut_rows(fullfile(d, 'Emu0.txt'), 1), ...
              'Emu0.txt holds 1 of the 2 stored draws (run.json records 3 iterations of resolution 1)'};
    for k = 1:rows(damage)
      d = fullfile(base, sprintf('damaged%d', k));
      copyfile(run, d);
      damage{k, 2}(d);
      lastwarn('');
      R = mrbridge_results(d);
      want = fullfile(d, damage{k, 3});
      assert(! R.complete, '%s: the run is said to be complete', damage{k, 1});
      assert(numel(R.missing) == 1 && strcmp(R.missing{1}, want), '%s: missing says "%s"', damage{k, 1}, strjoin(R.missing, '; '));
      [msg, id] = lastwarn();
      assert(strcmp(id, 'mrbridge:results:missing') && strcmp(msg, want), '%s: warning "%s" (%s)', damage{k, 1}, msg, id);
    end

    % A draws file that is a FIFO is refused at once.
    d = fullfile(base, 'fifo');
    copyfile(run, d);
    delete(fullfile(d, 'Epara0.txt'));
    assert(mkfifo(fullfile(d, 'Epara0.txt'), 420) == 0);
    expect_error(@() mrbridge_results(d), 'mrbridge:results:notRegular', ...
                 sprintf('cannot read %s: it is a FIFO, not a regular file', fullfile(d, 'Epara0.txt')));
  unwind_protect_cleanup
    cd(here);
    confirm_recursive_rmdir(false, 'local');
    rmdir(base, 's');
  end_unwind_protect
end

% Keeps the first n lines of a file.
function cut_rows(path, n)
  lines = strsplit(fileread(path), "\n");
  fid = fopen(path, 'w');
  fprintf(fid, '%s\n', lines{1:n});
  fclose(fid);
end
