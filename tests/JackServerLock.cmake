# Read by CTest after the discovered tests: the tests that run JACK servers
# of their own (and the one on the shared server) take turns, as servers
# started side by side on a loaded machine now and then refuse a client.
set_tests_properties(
  JackStream.PeriodsOfAnySizeOverAServerThatIsStoppedAndStartedAgain
  JackDummyServerLog.CountsTheMissedCyclesItsClientsHeardOf
  PortAudioHostJack.EndsWithoutTouchingClientsLibjackDeletedAfterAnotherClientLostItsServer
  RzAuAudioJack.ReconnectsToAServerThatWasStoppedAndStartedAgain
  RzAuAudioJack.RunsAgainstARealServer
  RozivozodSoundServer.ALostServerIsNoticedAndShutdownStaysPrompt
  RozivozodSoundServer.ARestartedServerIsReachedAgain
  PROPERTIES RESOURCE_LOCK rz_jack_server)
