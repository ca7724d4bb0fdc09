#include "service/HttpServer.h"
