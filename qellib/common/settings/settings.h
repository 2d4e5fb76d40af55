// Deployment settings: the values that belong to an installation, not to the code.
//
// The cloud service addresses, the cloud broker's address and credentials, the DES key
// of the hardware-configuration token and the panels' default settings password are kept
// here, in one place, and nowhere else. Built-in values are empty, except the panel
// password's eight-digit default; an installation supplies them through the optional file
// ./deployment.json (keys as the field names below, any letter case) and/or environment
// variables VDR_<FIELD> in upper case (VDR_DESKEY, VDR_MQTTPASSWORD, ...), the variables
// winning. None of these values may ever be logged or shown.
#pragma once

#include <string>

#include "qellib/common/result/result.h"

namespace vdr::settings {

inline constexpr const char* kDeploymentFile = "./deployment.json";
inline constexpr const char* kAuxiliaryPath = "/saas-auxiliary-service";
inline constexpr const char* kFennPath = "/fenn-service";
inline constexpr const char* kDefaultPanelPassword = "20571346";
inline constexpr const char* kConfigPath = "/saas-acm-service/api/v1/correspond-data?dataId=k7-config";
inline constexpr const char* kReceptionPath = "/smart-reception-service";
// The face cameras' list of known persons: this port and path on the camera's host.
inline constexpr int kCameraPort = 8011;
inline constexpr const char* kCameraListPath = "/Request";

struct Deployment {
  // Base address (scheme and host) of the cloud services; the four addresses below
  // default to it followed by their paths when they are not given themselves.
  std::string CloudBase;
  std::string AuxiliaryServer;  // staff-number rules service
  std::string FennServer;       // room QR-code web service
  std::string ConfigServer;     // whole address of the offline configuration
  std::string ReceptionServer;  // smart-reception service: the address under which the cloud reaches us
  std::string RobotServer;      // base address of the call-robot service
  std::string MQTTServer;       // cloud broker address
  std::string MQTTUserName;
  std::string MQTTPassword;
  std::string DesKey;           // key of the hardware-configuration token
  // Settings password written into new panel records: eight digits.
  std::string PanelPassword = kDefaultPanelPassword;
  // PEM file of the release key's public half; without it no self-update is applied.
  std::string ReleaseKeyFile;
  // Web link the clock-room terminals show as a QR code; without it none is shown.
  std::string ClockRoomQrLink;
  // Host of the face camera whose list of known persons new faces are put on: "host" or
  // "host:port"; without a port the camera's own 8011. Without it no face is put there.
  std::string CameraHost;

  // The four service addresses with their path defaults applied.
  std::string Auxiliary() const;
  std::string Fenn() const;
  std::string Config() const;
  std::string Reception() const;
  // "http://" + CameraHost (with the camera port unless it names one) + "/Request"; "" without a host.
  std::string CameraList() const;
};

// The process's deployment settings, read once on first use (file, then environment). A
// file that exists but cannot be read or parsed is not used: the built-in values stand,
// the environment still applies over them.
Deployment Get();
// Why ./deployment.json was not used ("deployment.json: syntax error at line 2, column 9",
// "deployment.json: cannot be read", a field of the wrong type), or "" when it was used or
// is absent. Never holds a value.
std::string FileError();
// Replaces the settings for the rest of the process (tests, embedding).
void Set(Deployment d);
// Reads the file and the environment again (tests).
Status Reload();
// Test hook: the settings are unread again, so the next Get() is a first use.
void ForgetForTest();

}  // namespace vdr::settings
