// The precompiled header the test programs share is made with this (empty) file.
