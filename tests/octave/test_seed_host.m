% The seed comes from the host's randi(100000): a failing or unusable draw ends the call with an
% error, leaves the plug-in unseeded, and the next call asks the host again.
[s, d] = example_cells();
s{8} = 0;
warning('off', 'Octave:shadowed-function');
work = make_test_dir('seed-host');
here = pwd();
cd(work);
unwind_protect
  bodies = {'r = 0;', 'r = 2.5;', 'r = 100001;', 'r = ''x'';', 'r = [];', 'r = NaN;', 'error(''fake:randi'', ''no randi today'');'};
  messages = {'got 0', 'got 2.5', 'got 100001', 'got a char array', 'got an empty double array', 'got NaN', ''};
  for k = 1:numel(bodies)
    fake = fullfile(work, sprintf('fake%d', k));
    mkdir(fake);
    fid = fopen(fullfile(fake, 'randi.m'), 'w');
    fprintf(fid, 'function r = randi(varargin)\n  %s\nend\n', bodies{k});
    fclose(fid);
    addpath(fake);
    if isempty(messages{k})
      expect_error(@() mrbridge(s, d), 'mrbridge:seed', ...
        'the host''s randi(100000), which seeds the generators, failed');
    else
      expect_error(@() mrbridge(s, d), 'mrbridge:seed', ...
        ['the host''s randi(100000) must give a whole number from 1 to 100000 to seed the generators, ' messages{k}]);
    end
    rmpath(fake);
  end

  % The limits themselves are good seeds; the first good one is the session's first seeding.
  fake = fullfile(work, 'fake_top');
  mkdir(fake);
  fid = fopen(fullfile(fake, 'randi.m'), 'w');
  fprintf(fid, 'function r = randi(varargin)\n  r = int32(100000);\nend\n');
  fclose(fid);
  addpath(fake);
  out = evalc('mrbridge(s, d)');
  rmpath(fake);
  expected = sprintf('seed initialized -100000.\nGSL seed initialized 100000.\n');
  assert(strncmp(out, expected, numel(expected)), 'expected\n%s\ngot\n%s', expected, out);
  assert(isempty(list_files(work)) || all(cellfun(@(f) strncmp(f, 'fake', 4), list_files(work))), ...
    'the calls wrote files');
unwind_protect_cleanup
  cd(here);
  confirm_recursive_rmdir(false, 'local');
  rmdir(work, 's');
end_unwind_protect
