% mrbridge_simulate hands every option to the runner as one shell word, whatever it holds, and
% loads what the runner wrote. A stand-in runner records its arguments and writes a small file.
work = make_test_dir('simulate-args');
here = pwd();
cd(work);
unwind_protect
  fake = fullfile(work, 'fake runner.sh');  % a blank in the path as well
  octave_cli = fullfile(OCTAVE_HOME(), 'bin', 'octave-cli');
  fid = fopen(fake, 'w');
  fprintf(fid, '#!/bin/sh\n');
  fprintf(fid, 'log="%s/args.txt"\n', work);
  fprintf(fid, ': > "$log"\n');
  fprintf(fid, 'for a in "$@"; do printf ''%%s\\n'' "$a" >> "$log"; done\n');
  fprintf(fid, 'out=""\n');
  fprintf(fid, 'while [ $# -gt 0 ]; do if [ "$1" = "--out" ]; then out="$2"; fi; shift; done\n');
  fprintf(fid, 'if [ -n "$FAKE_FAIL" ]; then echo "simulated failure"; exit 3; fi\n');
  fprintf(fid, 'OUT_FILE="$out" exec %s --no-gui --norc --quiet --eval "scalars = {1, 2}; data = {3}; truth = 7; save(''-v6'', getenv(''OUT_FILE''), ''scalars'', ''data'', ''truth'');"\n', shell_quote(octave_cli));
  fclose(fid);
  system(['chmod +x ' shell_quote(fake)]);

  nasty = 'a''b; touch PWNED; $(touch PWNED2) `touch PWNED3` "q" \ *';
  [s, d, sim] = mrbridge_simulate('runner', fake, 'nsub', 20, 'label', nasty, 'flag', true, 'off', false, 'rate', 0.1, 'neg', -3);
  assert(isequal(s, {1, 2}) && isequal(d, {3}) && sim.truth == 7, 'the runner''s file was not loaded');
  assert(isempty(dir(fullfile(work, 'PWNED*'))), 'a value reached the shell');

  fid = fopen(fullfile(work, 'args.txt'), 'r');
  got = {};
  line = fgetl(fid);
  while ischar(line)
    got{end + 1} = line; %#ok<AGROW>
    line = fgetl(fid);
  end
  fclose(fid);
  assert(numel(got) == 12, 'the runner got %d arguments', numel(got));
  % A logical true is a switch on its own; false leaves the switch out.
  expected = {'simulate', '--out', got{3}, '--nsub', '20', '--label', nasty, '--flag', '--rate', '0.10000000000000001', '--neg', '-3'};
  for k = 1:numel(expected)
    assert(strcmp(got{k}, expected{k}), 'argument %d: got "%s", expected "%s"', k, got{k}, expected{k});
  end
  assert(~isempty(regexp(got{3}, '\.mat$', 'once')) && exist(got{3}, 'file') == 0, 'the output file was not removed');

  % A struct of options is the same as pairs.
  [s2, ~, ~] = mrbridge_simulate(struct('runner', fake, 'nsub', 20));
  assert(isequal(s2, {1, 2}));

  expect_error(@() mrbridge_simulate('runner', fake, 'nsub; rm -rf x', 1), 'mrbridge:simulate:name', ...
    'option names must be letters, digits, ''_'' or ''-'', starting with a letter; got "nsub; rm -rf x"');
  expect_error(@() mrbridge_simulate('runner', fake, '-x', 1), 'mrbridge:simulate:name', ...
    'option names must be letters, digits, ''_'' or ''-'', starting with a letter; got "-x"');
  expect_error(@() mrbridge_simulate('runner', fake, 'label', sprintf('a\nb')), 'mrbridge:simulate:value', ...
    '^the value of "label" must be one line of printable text', 'regexp');
  expect_error(@() mrbridge_simulate('runner', fake, 'nsub', [1 2]), 'mrbridge:simulate:value', ...
    'the value of "nsub" must be a real finite number, a logical or a line of text; got a double of size [1 2]');
  expect_error(@() mrbridge_simulate('runner', fake, 'nsub', NaN), 'mrbridge:simulate:value', ...
    'the value of "nsub" must be a real finite number, a logical or a line of text; got a double of size [1 1]');
  expect_error(@() mrbridge_simulate('runner', fake, 'out', 'x.mat'), 'mrbridge:simulate:name', ...
    'the option "out" is chosen by mrbridge_simulate itself');
  expect_error(@() mrbridge_simulate('runner', fake, 'nsub'), 'mrbridge:simulate:arguments', ...
    'options come in pairs: mrbridge_simulate(''name'', value, ...)');
  expect_error(@() mrbridge_simulate('runner', fullfile(work, 'none')), 'mrbridge:simulate:runner', ...
    sprintf('no runner at "%s" (set MRBRIDGE_RUNNER or the option ''runner'')', fullfile(work, 'none')));
  setenv('FAKE_FAIL', '1');
  expect_error(@() mrbridge_simulate('runner', fake), 'mrbridge:simulate:failed', ...
    sprintf('the runner''s simulate ended with status 3:\nsimulated failure'));
  setenv('FAKE_FAIL', '');
unwind_protect_cleanup
  cd(here);
  confirm_recursive_rmdir(false, 'local');
  rmdir(work, 's');
end_unwind_protect
