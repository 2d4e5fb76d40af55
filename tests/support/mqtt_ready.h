// Waiting until an MQTT broker that a test (or the service under test) has just started
// takes clients: a listening port alone is not enough, the broker must answer CONNECT.
#pragma once

#include <chrono>
#include <string>

namespace vdr::testkit {

// Dials 127.0.0.1:port until an MQTT 3.1.1 CONNECT (client id "readyprobe", clean
// session, the user and password when given) is answered with CONNACK 0, then closes the
// socket without DISCONNECT (the broker logs "closed its connection", never
// "disconnected."). False once `timeout` has passed, or at once when the broker refuses
// the login.
bool WaitMqttReady(int port, const std::string& user = "", const std::string& password = "",
                   std::chrono::milliseconds timeout = std::chrono::seconds(30));

}  // namespace vdr::testkit
