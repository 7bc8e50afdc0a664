// Home Assistant's MQTT discovery: for each advertiser heard with battery
// or temperature service data, a retained config message on
// `<discovery prefix>/sensor/<gateway>/<id>/config` that points Home
// Assistant at the advertiser's topic, with the gateway's status as its
// availability. Each gateway announces sensors of its own (an advertiser
// that two gateways hear is one device with the entities of both), so that
// one gateway going offline leaves the other's available.
'use strict';

// The sensors an advertisement can carry: the field of its message, and
// what Home Assistant calls it.
const SENSORS = [
  { field: 'battery', deviceClass: 'battery', unit: '%', name: 'Battery' },
  { field: 'temperature', deviceClass: 'temperature', unit: '°C', name: 'Temperature' },
];

// The gateway's topic prefix as a discovery node id, which holds only
// letters, digits, _ and -.
const nodeIdOf = (prefix) => prefix.replace(/[^A-Za-z0-9_-]/g, '_');

const DEFAULT_PREFIX = 'homeassistant';

// The config message of one sensor of the advertiser `message` (as
// advertisementMessage made it), heard by the gateway of `topics`.
function sensorConfig(message, sensor, topics) {
  const level = message.address.replaceAll(':', '');
  const id = `tevra_${level}_${sensor.field}`;
  return {
    id,
    config: {
      name: sensor.name,
      unique_id: `${id}_${nodeIdOf(topics.prefix)}`,
      device_class: sensor.deviceClass,
      unit_of_measurement: sensor.unit,
      state_class: 'measurement',
      state_topic: topics.ble(Buffer.from(level, 'hex')),
      value_template: `{{ value_json.${sensor.field} }}`,
      availability_topic: topics.status,
      payload_available: 'online',
      payload_not_available: 'offline',
      device: {
        identifiers: [`tevra_${level}`],
        connections: [['mac', message.address]],
        name: message.name ?? `BLE ${message.address}`,
      },
    },
  };
}

/**
 * The discovery of a gateway: `announce(message)` publishes, through
 * `publish(topic, config, { retain })`, the config of each sensor of the
 * advertisement that this gateway has not announced yet.
 */
function discovery({ topics, publish, prefix = DEFAULT_PREFIX }) {
  const node = nodeIdOf(topics.prefix);
  const announced = new Set();
  return {
    announce(message) {
      for (const sensor of SENSORS) {
        if (message[sensor.field] === null) continue;
        const { id, config } = sensorConfig(message, sensor, topics);
        if (announced.has(id)) continue;
        announced.add(id);
        publish(`${prefix}/sensor/${node}/${id}/config`, config, { retain: true });
      }
    },
  };
}

module.exports = { DEFAULT_PREFIX, sensorConfig, discovery };
