"""The environments under Gymnasium's registry, where it is installed:
gymnasium.make("nurlo/Story-v0", story=...) and
gymnasium.make_vec("nurlo/Story-v0", num_envs=n, vectorization_mode="vector_entry_point", story=...)."""
try:
    import gymnasium
except ImportError:
    gymnasium = None

if gymnasium is not None:
    ID = "nurlo/Story-v0"
    if ID not in gymnasium.registry:
        gymnasium.register(id=ID, entry_point="nurlo.env:Env", vector_entry_point="nurlo.env:VectorEnv",
                           disable_env_checker=False)
