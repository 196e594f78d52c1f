'''A template that fails as it loads: the mock ends before it owns its bus name.'''

BUS_NAME = 'org.corvane.Broken'
MAIN_OBJ = '/'
MAIN_IFACE = 'org.corvane.Broken'
SYSTEM_BUS = False

raise RuntimeError('the broken template gives up')
