// SPDX-License-Identifier: Apache-2.0
#include "client/startup_run.h"

#include <algorithm>
#include <map>
#include <nlohmann/json.hpp>

#include "client/kernel_names.h"
#include "client/report_text.h"
#include "records/json_coding.h"

namespace orvane::client {
namespace {

using Json = nlohmann::ordered_json;
using Outcome = StartupReport::Outcome;

// A first poll soon after the changes, then less often: links and DHCP
// take from a fraction of a second to several.
constexpr std::chrono::milliseconds kFirstInterval{100};
constexpr std::chrono::milliseconds kLongestInterval{1000};

std::string_view policyName(AddressRequest::Form policy) {
  switch (policy) {
    case AddressRequest::Form::stable:
      return "stable";
    case AddressRequest::Form::reset:
      return "reset";
    default:
      return "random";
  }
}

// Records why an answer was no data; false when it was data.
bool failed(const ClientOutcome& outcome, StartupReport& report) {
  if (const auto* error = outcome.failure()) {
    report.outcome = Outcome::clientError;
    report.answered = *error;
    report.failure = describe(*error);
    return true;
  }
  if (const auto* refused = outcome.refusal()) {
    report.outcome = Outcome::helperError;
    report.failure = refused->text;
    return true;
  }
  return false;
}

Json parsed(const Result<std::string>& encoded) {
  if (!encoded) return nullptr;
  return Json::parse(encoded.value(), nullptr, false);
}

// How often a person waiting at a terminal is told what the run waits for.
constexpr std::chrono::seconds kProgressInterval{1};

}  // namespace

std::string waitingFor(const StartupMACPlan& plan,
                       const std::map<std::string, std::string>& requested,
                       const DeviceNameSet& ipv4RequiredDevices,
                       const std::vector<NetworkInterface>& interfaces) {
  if (requested.empty()) {
    return plan.applyToBoth() ? "no connected interface yet"
                              : "no connected interface with the default route yet";
  }
  // The conditions of StartupExitReadiness::isReady, in its order; the
  // result's own (verified, as asked) hold, or the run would have ended.
  for (const auto& entry : requested) {
    // Named, not bound: clang 14 cannot capture a structured binding.
    const std::string& device = entry.first;
    const std::string& address = entry.second;
    const std::string name = printable(device);
    const auto found = std::find_if(interfaces.begin(), interfaces.end(),
                                    [&](const NetworkInterface& i) { return i.id == device; });
    if (found == interfaces.end()) return name + " is no longer listed";
    if (found->currentMAC != address) return "the new address of " + name + " not yet in force";
    if (!found->connected) return "the link of " + name + " is down";
    if (ipv4RequiredDevices.contains(device) && !found->ipv4) return "IPv4 missing on " + name;
  }
  return "";
}

std::string_view outcomeName(Outcome outcome) {
  switch (outcome) {
    case Outcome::ready:
      return "ready";
    case Outcome::deadlinePassed:
      return "deadlinePassed";
    case Outcome::notVerified:
      return "notVerified";
    case Outcome::refused:
      return "refused";
    case Outcome::helperError:
      return "helperError";
    case Outcome::clientError:
      return "clientError";
    case Outcome::unreadable:
      return "unreadable";
  }
  return "unknown";
}

// The required devices under the helper's names: each given by its kernel
// name (enp3s0) becomes the port it names in `interfaces`; one that could
// mean two ports is the run's failure.
Result<DeviceNameSet> requiredPorts(const DeviceNameSet& given,
                                    const std::vector<NetworkInterface>& interfaces,
                                    const StartupEnvironment& environment) {
  if (given.empty() || !environment.kernelNames) return given;
  std::vector<std::string> devices;
  for (const NetworkInterface& i : interfaces) devices.push_back(i.id);
  const std::map<std::string, std::string> kernel = environment.kernelNames(devices);
  DeviceNameSet ports;
  for (const std::string& name : given) {
    Result<std::string> port = deviceForName(name, devices, kernel);
    if (!port) return std::move(port).error();
    ports.insert(port.value());
  }
  return ports;
}

StartupReport runStartup(const StartupSettings& settings, const StartupEnvironment& environment) {
  StartupReport report;
  report.settings = settings;
  StartupMACPlan plan(settings.applyToBoth);
  std::map<std::string, std::string> requested;
  std::map<std::string, MACResult> results;
  const JSONDecoder decoder;
  const auto started = environment.now();
  const auto deadline = started + settings.timeout;
  auto interval = kFirstInterval;
  std::optional<std::chrono::steady_clock::time_point> lastProgress;

  for (;;) {
    ClientOutcome listed = environment.discover();
    ++report.discoveries;
    if (failed(listed, report)) return report;
    Result<std::vector<NetworkInterface>> interfaces =
        decoder.decodeInterfaces(listed.data()->bytes);
    if (!interfaces) {
      report.outcome = Outcome::unreadable;
      report.failure = interfaces.error().reason;
      return report;
    }
    report.lastInterfaces = std::move(interfaces).value();
    Result<DeviceNameSet> ipv4Required =
        requiredPorts(settings.ipv4RequiredDevices, report.lastInterfaces, environment);
    if (!ipv4Required) {
      report.outcome = Outcome::refused;
      report.failure = ipv4Required.error().reason;
      return report;
    }

    const std::vector<NetworkInterface> targets =
        settings.beforeNetwork ? report.lastInterfaces : plan.targets(report.lastInterfaces);
    for (const NetworkInterface& target : targets) {
      // Marked first: a target that fails is not tried again.
      plan.markAttempted(target.id);
      report.attemptedDevices.push_back(target.id);
      StartupChange& change = report.changes.emplace_back(StartupChange{target.id, "", {}, ""});
      const PortIdentity identity =
          environment.identify ? environment.identify(target.id) : PortIdentity{};
      Result<std::string> chosen = chooseAddress({settings.policy, "", ""}, target, identity,
                                                 environment.random, environment.secret);
      if (!chosen) {
        change.failure = chosen.error().reason;
        report.outcome = Outcome::refused;
        report.failure = chosen.error().reason;
        return report;
      }
      change.requested = std::move(chosen).value();
      ClientOutcome answer = environment.setAddress(change.requested, target.id);
      if (failed(answer, report)) {
        change.failure = report.failure;
        return report;
      }
      Result<MACResult> result = decoder.decodeResult(answer.data()->bytes);
      if (!result) {
        report.outcome = Outcome::unreadable;
        change.failure = report.failure = result.error().reason;
        return report;
      }
      change.result = std::move(result).value();
      requested[target.id] = change.requested;
      results[target.id] = *change.result;
      if (!change.result->verified) {
        report.outcome = Outcome::notVerified;
        return report;
      }
    }
    if (settings.beforeNetwork) {
      report.outcome = Outcome::ready;
      return report;
    }
    // After changes, look again at once: readiness is judged on what
    // discovery shows after them.
    if (!targets.empty()) continue;

    if (StartupExitReadiness::isReady(requested, ipv4Required.value(), report.lastInterfaces,
                                      results)) {
      report.outcome = Outcome::ready;
      report.waitingFor.clear();
      return report;
    }
    report.waitingFor = waitingFor(plan, requested, ipv4Required.value(), report.lastInterfaces);
    const auto now = environment.now();
    if (now >= deadline) {
      report.outcome = Outcome::deadlinePassed;
      return report;
    }
    if (environment.progress && (!lastProgress || now - *lastProgress >= kProgressInterval)) {
      lastProgress = now;
      const auto waited = std::chrono::duration_cast<std::chrono::seconds>(now - started);
      const auto limit = std::chrono::ceil<std::chrono::seconds>(settings.timeout);
      environment.progress("waiting: " + report.waitingFor + " (" + std::to_string(waited.count()) +
                           " s of " + std::to_string(limit.count()) + ")");
    }
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
    environment.sleep(std::min(interval, left));
    interval = std::min(interval * 2, kLongestInterval);
  }
}

std::string startupJSON(const StartupReport& report) {
  const JSONEncoder encoder;
  Json plan = Json::object();
  plan["applyToBoth"] = report.settings.applyToBoth;
  if (report.settings.beforeNetwork) plan["beforeNetwork"] = true;
  plan["policy"] = policyName(report.settings.policy);
  plan["ipv4RequiredDevices"] = Json::array();
  for (const std::string& device : report.settings.ipv4RequiredDevices) {
    plan["ipv4RequiredDevices"].push_back(device);
  }
  plan["attemptedDevices"] = report.attemptedDevices;

  Json changes = Json::array();
  for (const StartupChange& change : report.changes) {
    Json entry = Json::object();
    entry["device"] = change.device;
    if (!change.requested.empty()) entry["requested"] = change.requested;
    if (change.result) entry["result"] = parsed(encoder.encode(*change.result));
    if (!change.failure.empty()) entry["error"] = change.failure;
    changes.push_back(std::move(entry));
  }

  Json readiness = Json::object();
  readiness["ready"] = report.outcome == Outcome::ready;
  readiness["outcome"] = outcomeName(report.outcome);
  if (!report.failure.empty()) readiness["error"] = report.failure;
  if (!report.waitingFor.empty()) readiness["waitingFor"] = report.waitingFor;
  readiness["timeoutSeconds"] = static_cast<double>(report.settings.timeout.count()) / 1000;
  readiness["discoveries"] = report.discoveries;
  readiness["interfaces"] = parsed(encoder.encode(report.lastInterfaces));

  Json document = Json::object();
  document["plan"] = std::move(plan);
  document["changes"] = std::move(changes);
  document["readiness"] = std::move(readiness);
  // Texts came through the helper's strict reading, so they are UTF-8; a
  // replacement character is still better than no document.
  return document.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
}

std::string startupText(const StartupReport& report) {
  // A journal line of its own names the plan and every port it changed.
  const std::string policy(policyName(report.settings.policy));
  std::string out = "Start-up run ";
  if (report.settings.beforeNetwork) {
    out += "before the network (" + policy + " addresses for every port)";
  } else if (report.settings.applyToBoth) {
    out += "(" + policy + " addresses for every connected interface)";
  } else {
    out += "(" + policy + " address for the default-route interface)";
  }
  std::string changed;
  for (const StartupChange& change : report.changes) {
    if (!change.result || !change.result->verified) continue;
    changed += (changed.empty() ? "" : ", ") + printable(change.device);
  }
  out += changed.empty() ? ": no port changed.\n" : ": changed " + changed + ".\n";
  for (const StartupChange& change : report.changes) {
    if (change.result) {
      out += resultText(*change.result);
    } else {
      out += printable(change.device) + ": no change (" + printable(change.failure) + ").\n";
    }
  }
  switch (report.outcome) {
    case Outcome::ready:
      out += "Ready: every requested address is in force.\n";
      break;
    case Outcome::deadlinePassed:
      out += "Not ready by the deadline: " + report.waitingFor + ".\n";
      break;
    case Outcome::notVerified:
      out += "Not ready: a change was not verified.\n";
      break;
    default:
      break;  // the failure is reported as an error
  }
  return out;
}

}  // namespace orvane::client
