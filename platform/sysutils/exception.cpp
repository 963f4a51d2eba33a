#include "sysutils.h"

#include <utility>

Exception::Exception(std::string Message) : FMessage(std::move(Message)) {}
