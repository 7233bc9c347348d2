#pragma once

// A peer client's mean times per exchange; negative when it could not run.
struct PeerTimes {
    double wall = -1;
    double cpu = -1; // the client's processor time, all its threads
    double keyCpu = -1; // the key's processor time, per exchange of this client's
};
