#pragma once
// The headers of the objects that live for the window's whole life and that its parts own: the
// send queue (with its panel manager) and the Image tab's page thumbnails.
#include "app/sending/send_queue.h"
#include "app/documents/thumbnails.h"
