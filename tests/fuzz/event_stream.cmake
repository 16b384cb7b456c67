kelo_add_fuzz(event_stream kelo_net)
