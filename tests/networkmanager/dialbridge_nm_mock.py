'''A mocked NetworkManager for the Dialbridge connection library's tests.

Builds on python-dbusmock's networkmanager template and adds what the tests
need: modem devices, connection profiles, and activations whose course the
test decides (at once, held until released, refused, failed with a reason),
connection drops and device removal.

Extra methods, on /org/freedesktop, interface org.freedesktop.DBus.Mock:
  AddModem(name, iface) -> device path
  AddProfile(id, uuid, type) -> settings path
  SetActivationPlan(plan, reason, error_name)
      plan "activate": ActivateConnection answers, the connection goes
                       activating, then activated;
           "hold":     it stays activating until CompleteActivation or
                       FailActivation;
           "fail":     activating, then deactivated with `reason`;
           "refuse":   ActivateConnection fails with the D-Bus error
                       `error_name`;
           "slow":     as "activate", but the answer comes after `reason`
                       milliseconds, in which the mock answers nothing else;
           "die":      the mock exits on ActivateConnection, leaving it
                       unanswered.
  CompleteActivation(), FailActivation(reason)
  FailOnDevice(device_reason): the activating connection's device fails with
      `device_reason`, and the connection ends with reason 3 (device
      disconnected), as NetworkManager itself does
  DropConnection(reason): the activated connection goes down
  RemoveDevice(path): the device becomes unmanaged (reason 3) and goes; its
      connection ends with reason 3 first, as NetworkManager does
  SetDeviceManaged(path, managed): a device NetworkManager lists but does not
      manage has Managed false and state unmanaged
  SetDeviceState(path, state, reason): the device's state and reason change,
      nothing else (its connection stays as it is)
  AddModemAt(name, iface, udi) -> device path: a modem whose Udi is `udi`
      (a ModemManager modem object's path, as for a real modem)
  AddModemManagerModem(path, manufacturer, model, delay_ms): a ModemManager
      modem object at `path` on the bus name org.freedesktop.ModemManager1,
      which the mock owns too; its properties are answered `delay_ms` after
      they are asked for (the mock answers everything else meanwhile)
  SetModemOperator(path, operator_code, sim_path, sim_operator, delay_ms):
      the ModemManager modem object at `path` (added before) answers
      Modem.Modem3gpp's OperatorCode `operator_code` ("" while not
      registered) and Modem's Sim `sim_path` ("/" for none); a SIM object at
      `sim_path` answers Sim's OperatorIdentifier `sim_operator`; the
      operator codes come `delay_ms` after they are asked for
  ModemManagerReadCount() -> how many property requests ModemManager's
      objects received
  DropOnDevice(device_reason): the activated connection's device fails with
      `device_reason`, and the connection ends with reason 3
  AgentCount() -> number of registered secret agents
  RefuseAgents(refuse): agent registrations fail (PermissionDenied)
  AgentBusName() -> the bus name of the first registered agent
  AskSecrets(connection path, setting, hints) -> D-Bus error name, "" for
      secrets given: NetworkManager's GetSecrets to every registered agent
  GetLastSecrets() -> a{ss}: setting.key -> value of the last secrets given

  AddProfileWith(id, uuid, type, gsm) -> settings path: a profile whose gsm
      setting is `gsm` (a{sv}, for instance the secrets' flags)
  ConnectionCount() -> the number of connections in Settings
  LastAddedConnection() -> a{ss}: "setting.key" -> value of the connection
      AddAndActivateConnection2 added last, and "option.<name>" -> value of
      its options (arrays comma-separated, booleans "true"/"false")
  SecretRequestCount() -> how often NetworkManager asked the agents (plan
      "needauth")
  SetDeactivationPlan(plan): "answer" (the default) or "hang":
      DeactivateConnection, and a connection's Delete, are never answered
      and change nothing
  DeletedConnections() -> the settings paths of the connections deleted
      through their Settings.Connection Delete, in order (a connection up
      goes down first, with reason 11, connection removed, as NetworkManager
      does)

Secret agents register with /org/freedesktop/NetworkManager/AgentManager
(Register, RegisterWithCapabilities, Unregister), as with NetworkManager.
The plan "needauth" (the secrets it needs in `error_name`, comma-separated;
`reason` says what follows once they are given: NEEDAUTH_ONCE activates,
NEEDAUTH_WRONG asks again with REQUEST_NEW as for a wrong PIN, NEEDAUTH_PPP
asks again for the password without it as NetworkManager does when pppd
starts, NEEDAUTH_LOOP asks again without it for ever) puts the device in
need-auth and asks the registered agents for the "gsm" secrets, as
NetworkManager does for a SIM PIN or a PPP password, with the first secret
still missing as the hint and the flags NetworkManager sends (0x5). Like NetworkManager it keeps only the last answer
of an agent-owned secret: an answer that lacks a needed secret is followed
by a request for it (at most 50 in all). Secrets that cover every need
activate the connection; "no secrets", or no agent registered, leaves the
device waiting in need-auth, as NetworkManager waits for another agent.
The plan "needauth-early" puts the device in need-auth before
ActivateConnection's answer goes out and asks nobody.

AddAndActivateConnection2 adds the connection and activates it as
ActivateConnection does (the plans apply), with NetworkManager's checks: the
connection must be usable by the caller alone (connection.permissions
"user:<the caller's user name>"; the default policy of an ordinary user
grants settings.modify.own, not settings.modify.system), "persist" must be
"volatile" or "memory" or "disk", and a given interface-name chooses the
device. A volatile connection is deleted when its activation goes down; an
activation bound to its caller ("bind-activation" "dbus-client") goes down
when the caller leaves the bus.

As NetworkManager does, ActivateConnection on a device that cannot carry the
profile (another kind, or not managed) answers UnknownConnection "Connection
'X' is not available on device Y because ...", and with no device named it
picks the first managed device of the profile's kind, or answers
UnknownDevice.
'''

import os
import pwd
import time

import dbus
from gi.repository import GLib

import dbusmock
from dbusmock import MOCK_IFACE
from dbusmock.templates.networkmanager import *  # noqa: F401,F403 (the stock methods)
from dbusmock.templates import networkmanager as stock

BUS_NAME = stock.BUS_NAME
MAIN_OBJ = stock.MAIN_OBJ
SYSTEM_BUS = True
IS_OBJECT_MANAGER = True

MANAGER_OBJ = stock.MANAGER_OBJ
MANAGER_IFACE = stock.MANAGER_IFACE
SETTINGS_OBJ = stock.SETTINGS_OBJ
DEVICE_IFACE = stock.DEVICE_IFACE
ACTIVE_IFACE = stock.ACTIVE_CONNECTION_IFACE
MODEM_IFACE = 'org.freedesktop.NetworkManager.Device.Modem'

AC_ACTIVATING = 1
AC_ACTIVATED = 2
AC_DEACTIVATING = 3
AC_DEACTIVATED = 4
AC_REASON_CONNECTION_REMOVED = 11
REASON_NONE = 1
REASON_USER_DISCONNECTED = 2
REASON_DEVICE_DISCONNECTED = 3
DEVICE_REASON_NOW_UNMANAGED = 3
DEVICE_TYPE_ETHERNET = 1
DEVICE_TYPE_MODEM = 8
# The device kind each profile type needs.
PROFILE_DEVICE_TYPES = {'gsm': DEVICE_TYPE_MODEM, 'cdma': DEVICE_TYPE_MODEM,
                        '802-3-ethernet': DEVICE_TYPE_ETHERNET}

AGENT_MANAGER_OBJ = '/org/freedesktop/NetworkManager/AgentManager'
AGENT_MANAGER_IFACE = 'org.freedesktop.NetworkManager.AgentManager'
AGENT_OBJ = '/org/freedesktop/NetworkManager/SecretAgent'
AGENT_IFACE = 'org.freedesktop.NetworkManager.SecretAgent'
MM_BUS_NAME = 'org.freedesktop.ModemManager1'
MM_MODEM_IFACE = 'org.freedesktop.ModemManager1.Modem'
MM_3GPP_IFACE = 'org.freedesktop.ModemManager1.Modem.Modem3gpp'
MM_SIM_IFACE = 'org.freedesktop.ModemManager1.Sim'
DEVICE_STATE_NEED_AUTH = 60
AC_REASON_NO_SECRETS = 9
DEVICE_REASON_NO_SECRETS = 7

_plan = {'plan': 'activate', 'reason': 0, 'error': ''}
_serial = [0]
_agents = {}  # bus name of the agent -> identifier
_last_secrets = {}
_mm_name = []  # the ModemManager bus name, once owned
_mm_modems = []  # the ModemManager modem objects
_mm_reads = [0]  # property requests they received
_refuse_agents = [False]
_volatile = set()  # settings paths of volatile connections
_bound = {}  # active connection path -> the bus name it is bound to
_last_added = {}
_secret_requests = [0]
_deactivation = {'plan': 'answer', 'hanging': []}
_deleted = []  # settings paths of the connections deleted through their Delete, in order
MAX_SECRET_REQUESTS = 50
# GetSecrets' flags as NetworkManager sends them for an activation the user
# asked for: ALLOW_INTERACTION | USER_REQUESTED; REQUEST_NEW once a secret
# it was given failed.
GET_SECRETS_FLAGS = 0x5
GET_SECRETS_FLAG_REQUEST_NEW = 0x2
# The plan "needauth"'s `reason`: what follows the answer that covers the
# needs.
NEEDAUTH_ONCE = 0   # activated
NEEDAUTH_WRONG = 1  # the needs asked again with REQUEST_NEW (a wrong PIN)
NEEDAUTH_PPP = 2    # the password asked again without it (pppd's start), then activated
NEEDAUTH_LOOP = 3   # the needs asked again without it, for ever (at most MAX_SECRET_REQUESTS)


def _later(fn, *args):
    # After the current D-Bus reply has gone out, so that a client sees the
    # answer before the state changes that follow it.
    def run():
        fn(*args)
        return False
    GLib.idle_add(run)


def _manager():
    return dbusmock.get_object(MANAGER_OBJ)


def _set_ac_state(ac_path, state, reason):
    ac = dbusmock.get_object(ac_path)
    ac.Set(ACTIVE_IFACE, 'State', dbus.UInt32(state))
    ac.EmitSignal(ACTIVE_IFACE, 'StateChanged', 'uu', [dbus.UInt32(state), dbus.UInt32(reason)])
    for dev_path in ac.Get(ACTIVE_IFACE, 'Devices'):
        dev = dbusmock.get_object(dev_path)
        if dev.Get(DEVICE_IFACE, 'State') == DeviceState.UNMANAGED:
            continue
        new = {AC_ACTIVATING: DeviceState.PREPARE, AC_ACTIVATED: DeviceState.ACTIVATED,
               AC_DEACTIVATING: DeviceState.DEACTIVATING}.get(state, DeviceState.DISCONNECTED)
        dev.Set(DEVICE_IFACE, 'ActiveConnection',
                dbus.ObjectPath(ac_path if state != AC_DEACTIVATED else '/'))
        _set_device_state(dev_path, new, 0)


def _end_ac(ac_path, reason):
    if not _exists(ac_path):
        return
    _set_ac_state(ac_path, AC_DEACTIVATED, reason)
    _later(_remove_ac, ac_path)


def _remove_ac(ac_path):
    if not _exists(ac_path):
        return
    _bound.pop(ac_path, None)
    conn_path = str(dbusmock.get_object(ac_path).Get(ACTIVE_IFACE, 'Connection'))
    nm = _manager()
    active = nm.Get(MANAGER_IFACE, 'ActiveConnections')
    if ac_path in active:
        active.remove(dbus.ObjectPath(ac_path))
        nm.Set(MANAGER_IFACE, 'ActiveConnections', active)
    main = dbusmock.get_object(MAIN_OBJ)
    main.object_manager_emit_removed(ac_path)
    main.RemoveObject(ac_path)
    if conn_path in _volatile:
        _delete_connection(conn_path)


def _delete_connection(conn_path):
    _volatile.discard(conn_path)
    if not _exists(conn_path):
        return
    settings_obj = dbusmock.get_object(SETTINGS_OBJ)
    connections = settings_obj.Get(SETTINGS_IFACE, 'Connections')
    if conn_path in connections:
        connections.remove(dbus.ObjectPath(conn_path))
        settings_obj.Set(SETTINGS_IFACE, 'Connections', connections)
    settings_obj.EmitSignal(SETTINGS_IFACE, 'ConnectionRemoved', 'o', [dbus.ObjectPath(conn_path)])
    conn = dbusmock.get_object(conn_path)
    conn.EmitSignal(stock.CSETTINGS_IFACE, 'Removed', '', [])
    main = dbusmock.get_object(MAIN_OBJ)
    main.object_manager_emit_removed(conn_path)
    main.RemoveObject(conn_path)


def _exists(path):
    try:
        dbusmock.get_object(path)
        return True
    except KeyError:
        return False


def _acs_in_state(state):
    found = []
    for ac_path in _manager().Get(MANAGER_IFACE, 'ActiveConnections'):
        if dbusmock.get_object(ac_path).Get(ACTIVE_IFACE, 'State') == state:
            found.append(str(ac_path))
    return found


def _unfit_because(dev_path, settings):
    '''Why the device cannot carry the profile, or None when it can.'''
    dev = dbusmock.get_object(dev_path)
    if not dev.Get(DEVICE_IFACE, 'Managed'):
        return 'device is strictly unmanaged'
    if PROFILE_DEVICE_TYPES.get(settings['type']) != dev.Get(DEVICE_IFACE, 'DeviceType'):
        return 'profile is not compatible with device (mismatching interface type)'
    return None


def _before_activation():
    if _plan['plan'] == 'refuse':
        raise dbus.exceptions.DBusException('activation refused by the test', name=_plan['error'])
    if _plan['plan'] == 'die':
        os._exit(0)
    if _plan['plan'] == 'slow':
        time.sleep(_plan['reason'] / 1000.0)


def _activate(self, conn, dev, _specific):
    _before_activation()
    return _start(conn, dev)


def _start(conn, dev):
    settings = dbusmock.get_object(conn).settings['connection']
    if str(dev) == '/':
        fit = [d for d in _manager().GetDevices() if _unfit_because(d, settings) is None]
        if not fit:
            raise dbus.exceptions.DBusException('No suitable device found for this connection',
                                                name=MANAGER_IFACE + '.UnknownDevice')
        dev = fit[0]
    else:
        because = _unfit_because(dev, settings)
        if because is not None:
            iface = dbusmock.get_object(dev).Get(DEVICE_IFACE, 'Interface')
            raise dbus.exceptions.DBusException(
                "Connection '%s' is not available on device %s because %s" % (settings['id'], iface, because),
                name=MANAGER_IFACE + '.UnknownConnection')
    _serial[0] += 1
    ac_path = '/org/freedesktop/NetworkManager/ActiveConnection/%d' % _serial[0]
    main = dbusmock.get_object(MAIN_OBJ)
    main.AddObject(ac_path, ACTIVE_IFACE, {
        'Devices': dbus.Array([dbus.ObjectPath(dev)], signature='o'),
        'Default6': False, 'Default': True, 'Type': settings['type'], 'Vpn': False,
        'Connection': dbus.ObjectPath(conn), 'Master': dbus.ObjectPath('/'),
        'SpecificObject': dbus.ObjectPath('/'), 'Uuid': settings['uuid'],
        'State': dbus.UInt32(AC_ACTIVATING), 'StateFlags': dbus.UInt32(0), 'Id': settings['id'],
        'Ip4Config': dbus.ObjectPath('/'), 'Ip6Config': dbus.ObjectPath('/'),
        'Dhcp4Config': dbus.ObjectPath('/'), 'Dhcp6Config': dbus.ObjectPath('/'),
    }, [])
    main.object_manager_emit_added(ac_path)
    nm = _manager()
    active = nm.Get(MANAGER_IFACE, 'ActiveConnections')
    active.append(dbus.ObjectPath(ac_path))
    nm.Set(MANAGER_IFACE, 'ActiveConnections', active)
    if _plan['plan'] == 'needauth-early':
        # The device waits for a secret before the answer goes out.
        _set_ac_state(ac_path, AC_ACTIVATING, REASON_NONE)
        _set_device_state(str(dev), DEVICE_STATE_NEED_AUTH, 0)
        return dbus.ObjectPath(ac_path)
    _later(_set_ac_state, ac_path, AC_ACTIVATING, REASON_NONE)
    if _plan['plan'] in ('activate', 'slow'):
        _later(_set_ac_state, ac_path, AC_ACTIVATED, REASON_NONE)
    elif _plan['plan'] == 'fail':
        _later(_end_ac, ac_path, _plan['reason'])
    elif _plan['plan'] == 'needauth':
        hints = [h for h in _plan['error'].split(',') if h]
        _later(_need_auth, ac_path, str(conn), str(dev), hints)
    return dbus.ObjectPath(ac_path)


def _need_auth(ac_path, conn_path, dev_path, needed):
    if not _exists(ac_path):
        return
    _set_device_state(dev_path, DEVICE_STATE_NEED_AUTH, 0)
    then = [_plan['reason']]

    def ask(missing, flags=GET_SECRETS_FLAGS):
        if not _exists(ac_path) or _secret_requests[0] >= MAX_SECRET_REQUESTS:
            return
        _secret_requests[0] += 1
        for agent in list(_agents):
            _ask_agent(agent, conn_path, 'gsm', missing[:1], given, refused, flags)

    def given(secrets):
        # An agent-owned secret is kept only from the last answer.
        _keep_secrets(secrets)
        have = set(secrets.get('gsm', {}).keys())
        missing = [n for n in needed if n not in have]
        if missing:
            ask(missing)
        elif then[0] == NEEDAUTH_WRONG:
            then[0] = NEEDAUTH_ONCE
            ask(needed, GET_SECRETS_FLAGS | GET_SECRETS_FLAG_REQUEST_NEW)
        elif then[0] == NEEDAUTH_PPP:
            then[0] = NEEDAUTH_ONCE
            ask(['password'])
        elif then[0] == NEEDAUTH_LOOP:
            ask(needed)
        elif _exists(ac_path):
            _set_ac_state(ac_path, AC_ACTIVATED, REASON_NONE)

    def refused(_error):
        pass  # NetworkManager waits on, for another agent or its own time limit

    ask(needed)


def _connection_dict(conn_path):
    settings = dbusmock.get_object(conn_path).settings
    return dbus.Dictionary({k: dbus.Dictionary(v, signature='sv') for k, v in settings.items()}, signature='sa{sv}')


def _ask_agent(agent, conn_path, setting, hints, reply, error, flags=GET_SECRETS_FLAGS):
    main = dbusmock.get_object(MAIN_OBJ)
    proxy = main.connection.get_object(agent, AGENT_OBJ, introspect=False)
    proxy.GetSecrets(_connection_dict(conn_path), dbus.ObjectPath(conn_path), setting,
                     dbus.Array(hints, signature='s'), dbus.UInt32(flags), dbus_interface=AGENT_IFACE,
                     reply_handler=reply, error_handler=error, timeout=10)


def _keep_secrets(secrets):
    _last_secrets.clear()
    for setting, values in secrets.items():
        for key, value in values.items():
            _last_secrets['%s.%s' % (setting, key)] = str(value)


def _deactivate(self, ac_path):
    if not _exists(str(ac_path)):
        raise dbus.exceptions.DBusException('not active', name=MANAGER_IFACE + '.ConnectionNotActive')
    _set_ac_state(str(ac_path), AC_DEACTIVATING, REASON_USER_DISCONNECTED)
    _later(_end_ac, str(ac_path), REASON_USER_DISCONNECTED)


def _user_of(sender):
    bus = dbusmock.get_object(MAIN_OBJ).connection
    uid = bus.call_blocking('org.freedesktop.DBus', '/org/freedesktop/DBus', 'org.freedesktop.DBus',
                            'GetConnectionUnixUser', 's', [sender])
    return pwd.getpwuid(int(uid)).pw_name


def _flatten(value):
    if isinstance(value, dbus.Boolean):
        return 'true' if value else 'false'
    if isinstance(value, (list, dbus.Array)):
        return ','.join(_flatten(v) for v in value)
    return str(value)


def _manager_methods():
    '''AddAndActivateConnection2 and an answer-or-hang DeactivateConnection
    for the manager object (made here, out of the template's sight, which
    would serve them on every object).'''

    @dbus.service.method(MANAGER_IFACE, in_signature='a{sa{sv}}ooa{sv}', out_signature='ooa{sv}',
                         sender_keyword='sender')
    def _add_and_activate2(self, settings, dev, specific, options, sender=None):
        _manager().call_log.append((int(time.time()), 'AddAndActivateConnection2', [settings, dev, specific, options]))
        _before_activation()
        persist = str(options.get('persist', 'disk'))
        if persist not in ('disk', 'memory', 'volatile'):
            raise dbus.exceptions.DBusException('invalid persist option', name=stock.SETTINGS_IFACE + '.InvalidArguments')
        general = settings.get('connection', {})
        permissions = [str(p) for p in general.get('permissions', [])]
        user = _user_of(sender)
        if not permissions:
            # A connection for every user needs settings.modify.system, which
            # an ordinary user's default policy does not grant.
            raise dbus.exceptions.DBusException('settings.modify.system not authorized',
                                                name=MANAGER_IFACE + '.PermissionDenied')
        # Each entry is "user:<name>:" (the last field reserved).
        if not any(p.split(':')[:2] == ['user', user] for p in permissions):
            raise dbus.exceptions.DBusException("the connection's permissions do not name the caller",
                                                name=MANAGER_IFACE + '.PermissionDenied')
        iface = str(general.get('interface-name', ''))
        if str(dev) == '/' and iface:
            dev = next((d for d in _manager().GetDevices()
                        if str(dbusmock.get_object(d).Get(DEVICE_IFACE, 'Interface')) == iface), None)
            if dev is None:
                raise dbus.exceptions.DBusException('No suitable device found for this connection',
                                                    name=MANAGER_IFACE + '.UnknownDevice')
        _last_added.clear()
        for setting, values in settings.items():
            for key, value in values.items():
                _last_added['%s.%s' % (setting, key)] = _flatten(value)
        for key, value in options.items():
            _last_added['option.%s' % key] = _flatten(value)
        conn = _add_connection(settings)
        if persist == 'volatile':
            _volatile.add(str(conn))
        try:
            ac_path = _start(conn, dev)
        except dbus.exceptions.DBusException:
            _delete_connection(str(conn))
            raise
        if str(options.get('bind-activation', 'none')) == 'dbus-client':
            _bound[str(ac_path)] = str(sender)
        return (dbus.ObjectPath(conn), ac_path, dbus.Dictionary({}, signature='sv'))


    @dbus.service.method(MANAGER_IFACE, in_signature='o', out_signature='', async_callbacks=('reply', 'error'))
    def _deactivate_async(self, ac_path, reply, error):
        _manager().call_log.append((int(time.time()), 'DeactivateConnection', [ac_path]))
        if _deactivation['plan'] == 'hang':
            _deactivation['hanging'].append(reply)  # never answered
            return
        try:
            _deactivate(self, ac_path)
        except dbus.exceptions.DBusException as e:
            error(e)
            return
        reply()

    return _add_and_activate2, _deactivate_async


def _connection_delete():
    '''Settings.Connection's Delete as NetworkManager serves it: an
    activation of the connection goes down (connection removed), then the
    connection goes; with the deactivation plan "hang" it is never answered
    and changes nothing.'''

    @dbus.service.method(stock.CSETTINGS_IFACE, in_signature='', out_signature='',
                         async_callbacks=('reply', 'error'))
    def _delete_async(self, reply, error):
        conn_path = str(self.connection_path)
        _deleted.append(conn_path)
        if _deactivation['plan'] == 'hang':
            _deactivation['hanging'].append(reply)  # never answered
            return
        for ac_path in list(_manager().Get(MANAGER_IFACE, 'ActiveConnections')):
            if str(dbusmock.get_object(ac_path).Get(ACTIVE_IFACE, 'Connection')) == conn_path:
                _end_ac(str(ac_path), AC_REASON_CONNECTION_REMOVED)
        _delete_connection(conn_path)
        reply()

    return _delete_async


_DELETE = _connection_delete()


def _add_connection(settings):
    conn = dbusmock.get_object(SETTINGS_OBJ).SettingsAddConnection(settings)
    dbusmock.get_object(conn).methods[stock.CSETTINGS_IFACE]['Delete'] = ('', '', '', _DELETE)
    return conn


def _name_gone(name):
    _agents.pop(name, None)
    # NetworkManager takes down what was bound to a client that left.
    for ac_path, owner in list(_bound.items()):
        if owner == name:
            _bound.pop(ac_path, None)
            _end_ac(ac_path, REASON_USER_DISCONNECTED)


def load(mock, parameters):
    stock.load(mock, parameters)
    manager = _manager()
    manager.activate_connection = _activate
    manager.deactivate_connection = _deactivate
    add_and_activate2, deactivate = _manager_methods()
    methods = manager.methods[MANAGER_IFACE]
    methods['AddAndActivateConnection2'] = ('a{sa{sv}}ooa{sv}', 'ooa{sv}', '', add_and_activate2)
    methods['DeactivateConnection'] = ('o', '', '', deactivate)
    mock.AddObject(AGENT_MANAGER_OBJ, AGENT_MANAGER_IFACE, {}, [])
    # A client whose connection ends is gone, as NetworkManager sees it.
    mock.connection.add_signal_receiver(
        lambda name, old, new: _name_gone(str(name)) if not new else None,
        signal_name='NameOwnerChanged', dbus_interface='org.freedesktop.DBus', path='/org/freedesktop/DBus')


# The agent manager's methods (served on every object of the mock, called
# on AGENT_MANAGER_OBJ).
@dbus.service.method(AGENT_MANAGER_IFACE, in_signature='s', out_signature='', sender_keyword='sender')
def Register(self, identifier, sender=None):
    _agents[str(sender)] = str(identifier)


@dbus.service.method(AGENT_MANAGER_IFACE, in_signature='su', out_signature='', sender_keyword='sender')
def RegisterWithCapabilities(self, identifier, _capabilities, sender=None):
    if _refuse_agents[0]:
        raise dbus.exceptions.DBusException('agents refused by the test',
                                            name=AGENT_MANAGER_IFACE + '.PermissionDenied')
    _agents[str(sender)] = str(identifier)


@dbus.service.method(MOCK_IFACE, in_signature='b', out_signature='')
def RefuseAgents(self, refuse):
    _refuse_agents[0] = bool(refuse)


@dbus.service.method(AGENT_MANAGER_IFACE, in_signature='', out_signature='', sender_keyword='sender')
def Unregister(self, sender=None):
    _agents.pop(str(sender), None)


@dbus.service.method(MOCK_IFACE, in_signature='ss', out_signature='s')
def AddModem(self, device_name, iface_name):
    return _add_modem(self, device_name, iface_name, '/dbusmock/' + device_name)


def _add_modem(self, device_name, iface_name, udi):
    path = '/org/freedesktop/NetworkManager/Devices/' + ''.join(
        c if c.isalnum() or c == '_' else '_' for c in device_name)
    self.AddObject(path, MODEM_IFACE, {
        'ModemCapabilities': dbus.UInt32(4), 'CurrentCapabilities': dbus.UInt32(4),
        'DeviceId': dbus.String(''), 'OperatorCode': dbus.String(''), 'Apn': dbus.String(''),
    }, [])
    dev = dbusmock.get_object(path)
    dev.AddProperties(DEVICE_IFACE, {
        'DeviceType': dbus.UInt32(8), 'State': dbus.UInt32(DeviceState.DISCONNECTED),
        'StateReason': (dbus.UInt32(DeviceState.DISCONNECTED), dbus.UInt32(0)),
        'Interface': iface_name, 'IpInterface': '', 'Driver': 'dbusmock',
        'ActiveConnection': dbus.ObjectPath('/'), 'AvailableConnections': dbus.Array([], signature='o'),
        'AutoConnect': False, 'Managed': True, 'Udi': udi,
    })
    self.object_manager_emit_added(path)
    nm = _manager()
    devices = nm.Get(MANAGER_IFACE, 'Devices')
    devices.append(dbus.ObjectPath(path))
    nm.Set(MANAGER_IFACE, 'Devices', devices)
    nm.EmitSignal(MANAGER_IFACE, 'DeviceAdded', 'o', [path])
    return path


@dbus.service.method(MOCK_IFACE, in_signature='sss', out_signature='s')
def AddProfile(self, conn_id, conn_uuid, conn_type):
    settings = {'connection': {'id': conn_id, 'uuid': conn_uuid, 'type': conn_type,
                               'autoconnect': False}}
    return _add_connection(settings)


@dbus.service.method(MOCK_IFACE, in_signature='sssa{sv}', out_signature='s')
def AddProfileWith(self, conn_id, conn_uuid, conn_type, gsm):
    settings = {'connection': {'id': conn_id, 'uuid': conn_uuid, 'type': conn_type,
                               'autoconnect': False},
                'gsm': dbus.Dictionary(gsm, signature='sv')}
    return _add_connection(settings)


@dbus.service.method(MOCK_IFACE, in_signature='', out_signature='u')
def ConnectionCount(self):
    return dbus.UInt32(len(dbusmock.get_object(SETTINGS_OBJ).Get(SETTINGS_IFACE, 'Connections')))


@dbus.service.method(MOCK_IFACE, in_signature='', out_signature='as')
def DeletedConnections(self):
    return dbus.Array(_deleted, signature='s')


@dbus.service.method(MOCK_IFACE, in_signature='', out_signature='a{ss}')
def LastAddedConnection(self):
    return dbus.Dictionary(_last_added, signature='ss')


@dbus.service.method(MOCK_IFACE, in_signature='', out_signature='u')
def SecretRequestCount(self):
    return dbus.UInt32(_secret_requests[0])


@dbus.service.method(MOCK_IFACE, in_signature='s', out_signature='')
def SetDeactivationPlan(self, plan):
    _deactivation['plan'] = str(plan)


@dbus.service.method(MOCK_IFACE, in_signature='sus', out_signature='')
def SetActivationPlan(self, plan, reason, error_name):
    _plan['plan'] = str(plan)
    _plan['reason'] = int(reason)
    _plan['error'] = str(error_name)


@dbus.service.method(MOCK_IFACE, in_signature='', out_signature='')
def CompleteActivation(self):
    for ac_path in _acs_in_state(AC_ACTIVATING):
        _set_ac_state(ac_path, AC_ACTIVATED, REASON_NONE)


@dbus.service.method(MOCK_IFACE, in_signature='u', out_signature='')
def FailActivation(self, reason):
    for ac_path in _acs_in_state(AC_ACTIVATING):
        _end_ac(ac_path, reason)


@dbus.service.method(MOCK_IFACE, in_signature='u', out_signature='')
def DropConnection(self, reason):
    for ac_path in _acs_in_state(AC_ACTIVATED):
        _end_ac(ac_path, reason)


def _set_device_state(dev_path, state, reason):
    # State and reason in one change, as NetworkManager sends them.
    dev = dbusmock.get_object(dev_path)
    old = dev.Get(DEVICE_IFACE, 'State')
    changed = {'State': dbus.UInt32(state),
               'StateReason': dbus.Struct((dbus.UInt32(state), dbus.UInt32(reason)), signature='uu')}
    dev.props[DEVICE_IFACE].update(changed)
    dev.EmitSignal(dbus.PROPERTIES_IFACE, 'PropertiesChanged', 'sa{sv}as',
                   [DEVICE_IFACE, dbus.Dictionary(changed, signature='sv'), dbus.Array([], signature='s')])
    dev.EmitSignal(DEVICE_IFACE, 'StateChanged', 'uuu', [dbus.UInt32(state), old, dbus.UInt32(reason)])


def _fail_devices_of(ac_state, device_reason):
    """Fails the devices of every active connection in ac_state with the
    device's own reason, then ends the connection as the daemon does."""
    for ac_path in _acs_in_state(ac_state):
        for dev_path in dbusmock.get_object(ac_path).Get(ACTIVE_IFACE, 'Devices'):
            _set_device_state(dev_path, DeviceState.FAILED, device_reason)
        _end_ac(ac_path, REASON_DEVICE_DISCONNECTED)


@dbus.service.method(MOCK_IFACE, in_signature='u', out_signature='')
def FailOnDevice(self, device_reason):
    _fail_devices_of(AC_ACTIVATING, device_reason)


@dbus.service.method(MOCK_IFACE, in_signature='sb', out_signature='')
def SetDeviceManaged(self, dev_path, managed):
    dev = dbusmock.get_object(dev_path)
    dev.Set(DEVICE_IFACE, 'Managed', dbus.Boolean(managed))
    if managed:
        _set_device_state(dev_path, DeviceState.DISCONNECTED, 2)  # now managed
    else:
        _set_device_state(dev_path, DeviceState.UNMANAGED, DEVICE_REASON_NOW_UNMANAGED)


@dbus.service.method(MOCK_IFACE, in_signature='suu', out_signature='')
def SetDeviceState(self, dev_path, state, reason):
    _set_device_state(str(dev_path), int(state), int(reason))


@dbus.service.method(MOCK_IFACE, in_signature='s', out_signature='')
def RemoveDevice(self, dev_path):
    _set_device_state(dev_path, DeviceState.UNMANAGED, DEVICE_REASON_NOW_UNMANAGED)
    for ac_path in list(_manager().Get(MANAGER_IFACE, 'ActiveConnections')):
        if dev_path in dbusmock.get_object(ac_path).Get(ACTIVE_IFACE, 'Devices'):
            _end_ac(str(ac_path), REASON_DEVICE_DISCONNECTED)
    nm = _manager()
    devices = nm.Get(MANAGER_IFACE, 'Devices')
    devices.remove(dbus.ObjectPath(dev_path))
    nm.Set(MANAGER_IFACE, 'Devices', devices)
    nm.EmitSignal(MANAGER_IFACE, 'DeviceRemoved', 'o', [dbus.ObjectPath(dev_path)])
    self.object_manager_emit_removed(dev_path)
    self.RemoveObject(dev_path)


@dbus.service.method(MOCK_IFACE, in_signature='sss', out_signature='s')
def AddModemAt(self, device_name, iface_name, udi):
    return _add_modem(self, device_name, iface_name, str(udi))


class _ModemManagerModem(dbus.service.Object):
    '''A ModemManager object whose properties ({interface: {name: value}})
    come `delay_ms` late.'''

    # dbusmock's method lookup, which serves every object of the mock, looks
    # here first; nothing found, it falls back to the methods below.
    methods = {}
    interface = MM_MODEM_IFACE

    def __init__(self, connection, path, properties, delay_ms):
        super().__init__(connection, path)
        self.path = path
        self.properties = properties
        self.delay_ms = delay_ms
        self.delays = {}  # interface -> its own delay

    def _answer(self, interface, value, reply):
        _mm_reads[0] += 1
        delay_ms = self.delays.get(interface, self.delay_ms)
        if delay_ms <= 0:
            reply(value)
            return

        def late():
            reply(value)
            return False
        GLib.timeout_add(delay_ms, late)

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature='s', out_signature='a{sv}',
                         async_callbacks=('reply', 'error'))
    def GetAll(self, interface, reply, error):
        found = self.properties.get(str(interface), {})
        self._answer(str(interface), dbus.Dictionary(found, signature='sv'), reply)

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature='ss', out_signature='v',
                         async_callbacks=('reply', 'error'))
    def Get(self, interface, name, reply, error):
        found = self.properties.get(str(interface), {})
        if str(name) not in found:
            error(dbus.exceptions.DBusException('no property %s' % name,
                                                name='org.freedesktop.DBus.Error.InvalidArgs'))
            return
        self._answer(str(interface), found[str(name)], reply)


@dbus.service.method(MOCK_IFACE, in_signature='sssu', out_signature='')
def AddModemManagerModem(self, path, manufacturer, model, delay_ms):
    if not _mm_name:
        _mm_name.append(dbus.service.BusName(MM_BUS_NAME, self.connection))
    _mm_modems.append(_ModemManagerModem(self.connection, str(path), {MM_MODEM_IFACE: {
        'Manufacturer': dbus.String(manufacturer), 'Model': dbus.String(model),
        'Revision': dbus.String('1.0'), 'EquipmentIdentifier': dbus.String('000000000000000'),
    }}, int(delay_ms)))


@dbus.service.method(MOCK_IFACE, in_signature='', out_signature='u')
def ModemManagerReadCount(self):
    return dbus.UInt32(_mm_reads[0])


@dbus.service.method(MOCK_IFACE, in_signature='ssssu', out_signature='')
def SetModemOperator(self, path, operator_code, sim_path, sim_operator, delay_ms):
    modem = next(m for m in _mm_modems if m.path == str(path))
    modem.properties[MM_MODEM_IFACE]['Sim'] = dbus.ObjectPath(sim_path)
    modem.properties[MM_3GPP_IFACE] = {'OperatorCode': dbus.String(operator_code)}
    modem.delays[MM_3GPP_IFACE] = int(delay_ms)
    if str(sim_path) != '/':
        _mm_modems.append(_ModemManagerModem(self.connection, str(sim_path), {MM_SIM_IFACE: {
            'OperatorIdentifier': dbus.String(sim_operator)}}, int(delay_ms)))


@dbus.service.method(MOCK_IFACE, in_signature='', out_signature='u')
def AgentCount(self):
    return dbus.UInt32(len(_agents))


@dbus.service.method(MOCK_IFACE, in_signature='sss', out_signature='s', async_callbacks=('reply', 'error'))
def AskSecrets(self, conn_path, setting, hints, reply, error):
    if not _agents:
        reply('org.freedesktop.NetworkManager.AgentManager.NoSecrets')
        return
    agent = list(_agents)[0]

    def given(secrets):
        _keep_secrets(secrets)
        reply('')

    def refused(e):
        reply(e.get_dbus_name() or 'unknown')

    _ask_agent(agent, str(conn_path), str(setting), [h for h in str(hints).split(',') if h], given, refused)


@dbus.service.method(MOCK_IFACE, in_signature='', out_signature='a{ss}')
def GetLastSecrets(self):
    return dbus.Dictionary(_last_secrets, signature='ss')


@dbus.service.method(MOCK_IFACE, in_signature='u', out_signature='')
def DropOnDevice(self, device_reason):
    _fail_devices_of(AC_ACTIVATED, device_reason)


@dbus.service.method(MOCK_IFACE, in_signature='', out_signature='s')
def AgentBusName(self):
    return list(_agents)[0] if _agents else ''
