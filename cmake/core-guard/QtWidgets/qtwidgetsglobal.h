#pragma once
#error "A core source includes Qt Widgets; windows belong in the windows library."
