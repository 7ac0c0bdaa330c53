% A NUL character inside a text option of the plug-in is refused by the field's name: the C
% string the plug-in would read ends at it, so 'standard<NUL>x' would run as 'standard' and a
% directory 'a<NUL>b' would become 'a'. Nothing is written, and Octave stays alive.
function test_options_nul()
  [scalars, data] = example_cells();
  base = make_test_dir('options_nul');
  here = pwd();
  unwind_protect
    nul = char(0);
    bad = {
      struct('sampler', ['standard' nul 'x']),           'mrbridge:options:sampler',    'position 9 of 10';
      struct('sampler', ['standard' nul]),               'mrbridge:options:sampler',    'NUL character';
      struct('dir', [fullfile(base, 'a') nul 'b']),      'mrbridge:options:dir',        'NUL character';
      struct('console', ['none' nul]),                   'mrbridge:options:console',    'NUL character';
      struct('log', [fullfile(base, 'l.txt') nul '.x']), 'mrbridge:options:log',        'NUL character';
      struct('path_store', ['text' nul]),                'mrbridge:options:path_store', 'NUL character';
      struct('input', [fullfile(base, 'in.mat') nul]),   'mrbridge:options:input',      'NUL character';
      struct('init', ['input' nul]),                     'mrbridge:options:init',       'NUL character';
    };
    expect_options_refused(scalars, data, bad, base);
    assert(! exist(fullfile(base, 'a'), 'dir'), 'the cut directory name was made');
    % Without the NUL the same fields run.
    cd(base);
    mrbridge(scalars, data, struct('sampler', 'standard', 'console', 'none', 'dir', fullfile(base, 'ok')));
    assert(exist(fullfile(base, 'ok', 'Epara0.txt'), 'file') == 2);
  unwind_protect_cleanup
    cd(here);
    confirm_recursive_rmdir(false, 'local');
    rmdir(base, 's');
  end_unwind_protect
end
