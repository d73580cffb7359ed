'''A PolicyKit stand-in for the sandboxes of the real-daemon suites.

It answers CheckAuthorization as Debian's polkitd answers with the policy the
packages install, for a caller in the kind of session the test chooses:

- the action's implicit authorization from its <defaults> in
  /usr/share/polkit-1/actions/org.freedesktop.NetworkManager.policy and
  org.freedesktop.ModemManager1.policy, read at start: allow_active for a
  local active session, allow_inactive for a local inactive one, allow_any
  for a caller in no local session (a remote login, a service);
- the rule network-manager installs beside it
  (/usr/share/polkit-1/rules.d/org.freedesktop.NetworkManager.rules):
  settings.modify.system is granted to a local active session of a member of
  the group sudo or netdev;
- uid 0 is authorized for everything, as polkitd does;
- "yes" is authorized; "no" is not; an auth_* answer is a challenge (not
  authorized, is_challenge true): the sandbox has no authentication agent;
- an action of no policy file is not authorized.

Parameters (JSON, dbusmock's -p): {"session": "active" | "inactive" | "none"}.
Each check is printed as one line: uid, action, answer.

Mock methods, interface org.freedesktop.DBus.Mock on the authority object:
  SetSession(session)
  Checks() -> a(is): (uid, action) of every check so far, in order
'''

import grp
import os
import pwd
import xml.etree.ElementTree as ET

import dbus

from dbusmock import MOCK_IFACE

BUS_NAME = 'org.freedesktop.PolicyKit1'
MAIN_OBJ = '/org/freedesktop/PolicyKit1/Authority'
MAIN_IFACE = 'org.freedesktop.PolicyKit1.Authority'
SYSTEM_BUS = True

POLICY_FILES = (
    '/usr/share/polkit-1/actions/org.freedesktop.NetworkManager.policy',
    '/usr/share/polkit-1/actions/org.freedesktop.ModemManager1.policy',
)
SESSIONS = {'active': 'allow_active', 'inactive': 'allow_inactive', 'none': 'allow_any'}
MODIFY_SYSTEM = 'org.freedesktop.NetworkManager.settings.modify.system'
MODIFY_SYSTEM_GROUPS = ('sudo', 'netdev')


def read_defaults():
    '''action id -> {allow_any, allow_inactive, allow_active: answer}'''
    defaults = {}
    for path in POLICY_FILES:
        for action in ET.parse(path).getroot().iter('action'):
            given = action.find('defaults')
            defaults[action.get('id')] = {
                key: (given.find(key).text.strip() if given is not None and given.find(key) is not None else 'no')
                for key in SESSIONS.values()
            }
    return defaults


def load(mock, parameters):
    mock.AddProperties(MAIN_IFACE,
                       dbus.Dictionary({
                           'BackendName': 'dialbridge-stand-in',
                           'BackendVersion': '1',
                           'BackendFeatures': dbus.UInt32(1, variant_level=1),
                       }, signature='sv'))
    session = parameters.get('session', 'active')
    if session not in SESSIONS:
        raise ValueError('session must be one of ' + ', '.join(SESSIONS))
    mock.session = session
    mock.defaults = read_defaults()
    mock.checks = []


def subject_uid(subject):
    kind, details = subject
    if kind == 'unix-process':
        uid = int(details.get('uid', -1))
        if uid >= 0:
            return uid
        with open('/proc/%d/status' % int(details['pid']), encoding='ascii') as status:
            for line in status:
                if line.startswith('Uid:'):
                    return int(line.split()[1])
    if kind == 'system-bus-name':
        bus = dbus.SystemBus()
        return int(bus.call_blocking('org.freedesktop.DBus', '/org/freedesktop/DBus', 'org.freedesktop.DBus',
                                     'GetConnectionUnixUser', 's', [details['name']]))
    return -1


def in_groups(uid, names):
    try:
        user = pwd.getpwuid(uid)
    except KeyError:
        return False
    members = set()
    for name in names:
        try:
            members.add(grp.getgrnam(name).gr_gid)
        except KeyError:
            pass
    return bool(members & set(os.getgrouplist(user.pw_name, user.pw_gid)))


def answer(self, uid, action_id):
    if uid == 0:
        return 'yes'
    if uid < 0 or action_id not in self.defaults:
        return 'no'
    if action_id == MODIFY_SYSTEM and self.session == 'active' and in_groups(uid, MODIFY_SYSTEM_GROUPS):
        return 'yes'
    return self.defaults[action_id][SESSIONS[self.session]]


@dbus.service.method(MAIN_IFACE, in_signature='(sa{sv})sa{ss}us', out_signature='(bba{ss})')
def CheckAuthorization(self, subject, action_id, _details, _flags, _cancellation_id):
    try:
        uid = subject_uid(subject)
    except (OSError, KeyError, ValueError, dbus.DBusException):
        uid = -1
    given = answer(self, uid, str(action_id))
    self.checks.append((uid, str(action_id)))
    print('check: uid %d, %s, session %s: %s' % (uid, action_id, self.session, given), flush=True)
    if given == 'yes':
        return (True, False, {})
    return (False, given.startswith('auth_'), {})


@dbus.service.method(MAIN_IFACE, in_signature='s')
def CancelCheckAuthorization(_self, _cancellation_id):
    pass


@dbus.service.method(MAIN_IFACE, in_signature='(sa{sv})ss')
def RegisterAuthenticationAgent(_self, _subject, _locale, _object_path):
    pass


@dbus.service.method(MOCK_IFACE, in_signature='s')
def SetSession(self, session):
    if session not in SESSIONS:
        raise dbus.exceptions.DBusException('unknown session ' + session, name='org.freedesktop.DBus.Error.InvalidArgs')
    self.session = session
    print('session: %s' % session, flush=True)


@dbus.service.method(MOCK_IFACE, out_signature='a(is)')
def Checks(self):
    return dbus.Array(self.checks, signature='(is)')

