#pragma once
#error "A core source includes Qt Gui; windows belong in the windows library."
