// The TCP server framework in one include.
#pragma once

#include "pkg/ltcp/atomic.h"
#include "pkg/ltcp/client.h"
#include "pkg/ltcp/conn.h"
#include "pkg/ltcp/errors.h"
#include "pkg/ltcp/message.h"
#include "pkg/ltcp/metrics.h"
#include "pkg/ltcp/options.h"
#include "pkg/ltcp/server.h"
#include "pkg/ltcp/socket.h"
#include "pkg/ltcp/timingwheel.h"
#include "pkg/ltcp/workerpool.h"
