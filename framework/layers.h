// Release of the input and sound layers, called by Shutdown.
#pragma once

class CApplication;

void ReleaseInputLayer(CApplication& app);
void ReleaseSoundLayer(CApplication& app);
