'''A template that never ends loading: the mock runs but never owns its bus name, as a fixture
that hangs at start.'''

import time

BUS_NAME = 'org.corvane.NeverReady'
MAIN_OBJ = '/'
MAIN_IFACE = 'org.corvane.NeverReady'
SYSTEM_BUS = False

time.sleep(3600)


def load(mock, parameters):
    pass
